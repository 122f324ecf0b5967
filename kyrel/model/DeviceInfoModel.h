#pragma once
// The device and location records every upload carries. Their JSON keys are the field names.

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Json.h"

namespace kyrel {

struct DeviceInfoModel {
    std::optional<std::string> id;
    std::optional<std::string> os;
    std::optional<std::string> osVersion;
    std::optional<std::string> brand;
    std::optional<std::string> model;
    std::optional<std::string> carrier;
    std::optional<std::string> sdkVersion;
    std::optional<bool> isRooted;
    std::optional<bool> isSSLPinningEnabled;
    bool operator==(const DeviceInfoModel&) const = default;
};

/// The end user's location. Values are carried as the platform gives them; a number that is not
/// finite makes the record fail to encode (it is never sent as null or left out).
struct UserLocationModel {
    std::optional<double> speed;
    std::optional<std::int64_t> heading;
    double accuracy = 0;  // required
    std::optional<double> altitude;
    std::optional<double> longitude;
    std::optional<double> latitude;
    bool operator==(const UserLocationModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::DeviceInfoModel);
KYREL_JSON_RECORD(kyrel::UserLocationModel);
