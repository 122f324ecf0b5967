/*
 * Builds the device and location records and the common fields of a document upload. Each call
 * reads the platform, the facade and the session singletons afresh, except for the model name,
 * which UIDevice caches.
 */
#include "kyrel/core/UploadRecords.h"

#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/UIDevice.h"
#include "kyrel/platform/device/DeviceInfo.h"

namespace kyrel {

DeviceInfoModel currentDeviceInfo() {
    DeviceInfoModel device;
    device.id = platform::DeviceInfo::identifierForVendor();
    // The server knows the phone platforms only; it sorts uploads by these two texts.
    device.os = "iOS";
    device.osVersion = platform::DeviceInfo::systemVersion();
    device.brand = "Apple";
    device.model = UIDevice::modelName();
    // The carrier is always an empty text rather than absent.
    device.carrier = "";
    // The SDK version and the pinning flag are read from the facade at call time, so a later
    // settings change shows in the next record.
    device.sdkVersion = Kyrel::sharedInstance().version;
    device.isRooted = false;
    device.isSSLPinningEnabled = Kyrel::sharedInstance().isSSLEnabled();
    return device;
}

std::optional<UserLocationModel> userLocation(const std::optional<platform::CLLocation>& location) {
    if (!location) return std::nullopt;
    UserLocationModel record;
    record.speed = location->speed;
    // Heading is always 0 whatever the location carries.
    record.heading = 0;
    record.accuracy = location->horizontalAccuracy;
    record.altitude = location->altitude;
    record.longitude = location->coordinate.longitude;
    record.latitude = location->coordinate.latitude;
    return record;
}

DocUploadRequestModel makeDocUpload(std::optional<std::string> type, std::string customerID,
                                    const std::optional<platform::CLLocation>& location, long attempt) {
    DocUploadRequestModel request;
    request.type = std::move(type);
    request.customerID = std::move(customerID);
    request.deviceData = currentDeviceInfo();
    // The upload source comes from the ClientUtility session singleton.
    request.uploadSource = ClientUtility::shared().uploadSource();
    request.location = userLocation(location);
    // The attempt becomes decimal text: 3 gives "3" and -1 gives "-1".
    request.attempt = std::to_string(attempt);
    request.rotated = true;
    return request;
}

}  // namespace kyrel
