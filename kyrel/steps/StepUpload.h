#pragma once
// What every capture step attaches to its upload besides the pictures: the device record and,
// when the host passes one, the user's location.
//
// Pure functions over the platform's device facilities; any thread.

#include <optional>

#include "kyrel/model/DeviceInfoModel.h"

namespace kyrel {

/// A location as the host hands it to a step's upload.
struct CLLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double speed = 0;
    double course = 0;  ///< not sent: the upload's heading is always 0
};

/// The device record of an upload: vendor id, system version, model name, SDK version, pinning.
DeviceInfoModel uploadDeviceInfo();

/// The location record of an upload (heading 0), or none without a location.
std::optional<UserLocationModel> uploadLocation(const std::optional<CLLocation>& location);

}  // namespace kyrel
