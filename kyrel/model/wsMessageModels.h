#pragma once
// The records of the server's push messages ("step_results", "profile_status", "mrz_result") as the
// push channel hands them to the facade, and the bio-login status record of the host interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/CustomerResponseModel.h"
#include "kyrel/model/MrzModel.h"

namespace kyrel {

/// "step_results": the rules whose status changed, in the server's order.
struct wsStepResponse {
    std::optional<std::vector<KYCRuleModel>> message;
    std::optional<std::string> profile;
    bool operator==(const wsStepResponse&) const = default;
};

/// The body of a "profile_status" message, handed to the host.
struct wsProfileStatusModel {
    std::optional<std::string> status;
    std::optional<bool> amlStatus;  // JSON "amlStatus"
    std::optional<std::int64_t> risk;
    bool operator==(const wsProfileStatusModel&) const = default;
};

/// "profile_status": the body is required.
struct wsProfileStatusResponse {
    wsProfileStatusModel message;
    std::optional<std::string> profile;
    bool operator==(const wsProfileStatusResponse&) const = default;
};

/// "mrz_result": the MRZ the server read and the id of the page it belongs to.
struct wsMRZResponse {
    std::optional<MrzModel> message;
    std::optional<std::string> profile;
    std::optional<std::string> documentId;  // JSON "documentId"
    bool operator==(const wsMRZResponse&) const = default;
};

/// The status record of the bio-login delegate interface.
struct wsBioLoginStatusModel {
    std::optional<std::string> status;
    std::optional<std::int64_t> recognitionid;
    std::optional<std::vector<KyrelError>> errors;
    bool operator==(const wsBioLoginStatusModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::wsStepResponse);
KYREL_JSON_RECORD(kyrel::wsProfileStatusModel);
KYREL_JSON_RECORD(kyrel::wsProfileStatusResponse);
KYREL_JSON_RECORD(kyrel::wsMRZResponse);
KYREL_JSON_RECORD(kyrel::wsBioLoginStatusModel);
