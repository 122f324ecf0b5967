#pragma once
// The bio-login request and the server's answer: the same JSON on API v1 and v2. The bio-login
// step fills the request; both services post it unchanged and decode the answer.
//
// Request: {"id", "source", "comparison_adapter" (required), "attempt_id" (required),
// "device_data", "location", "data": [{"type", "data"}]}; absent members are left out, never null.
// The image of a BioData entry is the bare standard Base64 text of a JPEG (no data-URL prefix).
// Answer: {"result": Boolean} (required; a missing, null, text or number "result" fails).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/DeviceInfoModel.h"

namespace kyrel {

/// One image entry of the request.
struct BioData {
    std::optional<std::int64_t> type;
    std::optional<std::string> data;
    bool operator==(const BioData&) const = default;
};

struct BioLoginModel {
    std::optional<std::string> id;
    std::optional<std::int64_t> source;
    std::int64_t comparison_adapter = 0;  // required
    std::string attempt_id;               // required
    std::optional<DeviceInfoModel> deviceData;
    std::optional<UserLocationModel> location;
    std::optional<std::vector<BioData>> data;
    bool operator==(const BioLoginModel&) const = default;
};

struct BioLoginResponseModel {
    bool result = false;  // required
    bool operator==(const BioLoginResponseModel&) const = default;
};

/// The request's JSON text, exactly as json::encode writes it, with image texts that are plain
/// Base64 written straight in (they need no escaping): a camera image is a megabyte of text that
/// the generic encoder would copy and scan character by character. Other texts take the generic
/// path.
json::Result<std::string> encodeBioLoginBody(const BioLoginModel& request);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::BioData);
KYREL_JSON_RECORD(kyrel::BioLoginModel);
KYREL_JSON_RECORD(kyrel::BioLoginResponseModel);
