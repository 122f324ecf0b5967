#pragma once
// API v1 login body and answer, and the payload of a customer token that an API v1 server
// issues, with their conversions to the version-neutral login and token records.
//
// API v1 carries the company, customer and user ids as JSON numbers; the SDK keeps them as
// decimal text (kyrel/base/Decimal.h). These records are internal to the SDK.

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"
#include "kyrel/model/ClientLoginModel.h"

namespace kyrel {

/// The login body: {"email": ..., "password": ...}, both always written (empty texts too).
struct ApiV1_ClientLoginRequestModel {
    std::string email;
    std::string password;
    bool operator==(const ApiV1_ClientLoginRequestModel&) const = default;
};

/// The login answer; both members optional ({} decodes). The service counts an answer without
/// a token as a failed login.
struct ApiV1_ClientLoginResponseModel {
    std::optional<std::string> token;
    std::optional<std::int64_t> companyID;  // "company_id", a JSON integer
    bool operator==(const ApiV1_ClientLoginResponseModel&) const = default;
};

/// The payload of a v1 customer token: five required members, the ids as JSON integers.
struct ApiV1_jwtTokenModel {
    std::int64_t user_id = 0;
    std::int64_t exp = 0;
    std::string username;
    std::int64_t customer_id = 0;
    std::int64_t company_id = 0;

    /// Decodes the payload's JSON bytes (the token's second segment after Base64 decoding).
    static json::Result<ApiV1_jwtTokenModel> decode(ByteView payload);
    bool operator==(const ApiV1_jwtTokenModel&) const = default;
};

/// The two texts copied unchanged.
ApiV1_ClientLoginRequestModel toApiV1(const ClientLoginRequestModel& request);
/// `token` copied, `refreshToken` absent, `companyID` as decimal text (absent stays absent).
ClientLoginResponseModel fromApiV1(const ApiV1_ClientLoginResponseModel& response);
/// `token` copied; `companyID` read as a decimal integer (absent, empty or not an integer:
/// absent). The refresh token is not carried.
ApiV1_ClientLoginResponseModel toApiV1(const ClientLoginResponseModel& response);
/// The ids as decimal text, expiry and user name copied.
jwtTokenModel fromApiV1(const ApiV1_jwtTokenModel& payload);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV1_ClientLoginRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV1_ClientLoginResponseModel);
KYREL_JSON_RECORD(kyrel::ApiV1_jwtTokenModel);
