#include "kyrel/steps/StepUpload.h"

#include "kyrel/core/Kyrel.h"
#include "kyrel/core/UIDevice.h"
#include "kyrel/platform/device/DeviceInfo.h"

namespace kyrel {

DeviceInfoModel uploadDeviceInfo() {
    DeviceInfoModel device;
    device.id = platform::DeviceInfo::identifierForVendor();
    device.os = "iOS";
    device.osVersion = platform::DeviceInfo::systemVersion();
    device.brand = "Apple";
    device.model = UIDevice::modelName();
    device.carrier = "";
    device.sdkVersion = Kyrel::sharedInstance().version;
    device.isRooted = false;
    device.isSSLPinningEnabled = Kyrel::sharedInstance().isSSLEnabled();
    return device;
}

std::optional<UserLocationModel> uploadLocation(const std::optional<CLLocation>& location) {
    if (!location) return std::nullopt;
    UserLocationModel model;
    model.speed = location->speed;
    model.heading = 0;
    model.accuracy = location->horizontalAccuracy;
    model.altitude = location->altitude;
    model.longitude = location->longitude;
    model.latitude = location->latitude;
    return model;
}

}  // namespace kyrel
