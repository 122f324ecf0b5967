#pragma once
// API v2 push messages ("step_results", "profile_status", "mrz_result") and their conversions into
// the domain push records. Each decodes from the whole message; "type" is ignored like any other
// member the record does not name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_MrzModel.h"
#include "kyrel/base/Json.h"
#include "kyrel/model/wsMessageModels.h"

namespace kyrel {

struct ApiV2_wsStepResponse {
    std::optional<std::vector<ApiV2_KYCRuleModel>> message;
    std::optional<std::string> profile;
    bool operator==(const ApiV2_wsStepResponse&) const = default;
};

struct ApiV2_wsProfileStatusModel {
    std::optional<std::string> status;
    std::optional<bool> amlStatus;  // "amlStatus"
    std::optional<std::int64_t> risk;
    bool operator==(const ApiV2_wsProfileStatusModel&) const = default;
};

/// The body is required: a message without one fails to decode.
struct ApiV2_wsProfileStatusResponse {
    ApiV2_wsProfileStatusModel message;
    std::optional<std::string> profile;
    bool operator==(const ApiV2_wsProfileStatusResponse&) const = default;
};

struct ApiV2_wsMRZResult {
    ApiV2_MrzModel result;            // required
    std::optional<std::string> page;  // id of the document page
    bool operator==(const ApiV2_wsMRZResult&) const = default;
};

struct ApiV2_wsMRZResponse {
    std::optional<ApiV2_wsMRZResult> message;
    std::optional<std::string> profile;
    bool operator==(const ApiV2_wsMRZResponse&) const = default;
};

/// Rules copied field for field in wire order; an absent list stays absent.
wsStepResponse fromApiV2(const ApiV2_wsStepResponse& message);
/// The body's three fields and the profile, unchanged.
wsProfileStatusResponse fromApiV2(const ApiV2_wsProfileStatusResponse& message);
/// `message` from the body's result, `documentId` from its page; both absent without a body.
wsMRZResponse fromApiV2(const ApiV2_wsMRZResponse& message);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_wsStepResponse);
KYREL_JSON_RECORD(kyrel::ApiV2_wsProfileStatusModel);
KYREL_JSON_RECORD(kyrel::ApiV2_wsProfileStatusResponse);
KYREL_JSON_RECORD(kyrel::ApiV2_wsMRZResult);
KYREL_JSON_RECORD(kyrel::ApiV2_wsMRZResponse);
