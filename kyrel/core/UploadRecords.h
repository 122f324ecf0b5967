#pragma once
// The parts every step's document upload shares: the device record, the location record and
// the common request fields. Each step adds its own pages, flags and chip data to the request
// this builds, so the device and location rules live in one place.
//
// Threads: any (reads the facade's settings and the session stores, which are guarded).

#include <optional>
#include <string>

#include "kyrel/model/DeviceInfoModel.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/platform/device/Location.h"

namespace kyrel {

/// The device record: the vendor identifier (absent when none can be made), the system's name
/// is always sent as "iOS" and its brand as "Apple" for the server's sake, the running system's
/// version, the model name, an empty carrier, the SDK version, not rooted, and whether
/// certificate pinning is on.
DeviceInfoModel currentDeviceInfo();

/// The location record of a host's value: speed, horizontal accuracy, altitude and the
/// coordinate as given, heading always 0. None without a value.
std::optional<UserLocationModel> userLocation(const std::optional<platform::CLLocation>& location);

/// A document upload with the fields every step fills alike: `type`, `customerID`, the device
/// record, the session's upload source, the location record (absent without a location),
/// `attempt` as decimal text and `rotated` true. Pages, `cropped`, `nfc` and videos are the
/// caller's.
DocUploadRequestModel makeDocUpload(std::optional<std::string> type, std::string customerID,
                                    const std::optional<platform::CLLocation>& location, long attempt);

}  // namespace kyrel
