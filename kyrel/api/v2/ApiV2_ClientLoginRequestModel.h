#pragma once
// API v2 login body and reply, the socket-token reply and the customer-token payload.

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"
#include "kyrel/model/ClientLoginModel.h"

namespace kyrel {

/// The login body: {"username": ..., "password": ...}, both always written (empty texts too).
struct ApiV2_ClientLoginRequestModel {
    std::string email;  // "username"
    std::string password;
    bool operator==(const ApiV2_ClientLoginRequestModel&) const = default;
};

/// The login reply. A reply without an access token is no login: "access" is required, so such
/// a reply fails to decode instead of passing for a login with no token.
struct ApiV2_ClientLoginResponseModel {
    std::string token;                        // "access", required
    std::optional<std::string> refreshToken;  // "refresh"
    std::optional<std::string> companyID;     // "company_id"
    bool operator==(const ApiV2_ClientLoginResponseModel&) const = default;
};

/// The socket-token reply. A reply without a token, or with an empty one, fails to decode.
struct ApiV2_SocketToken {
    std::string token;  // "token", required and not empty
    bool operator==(const ApiV2_SocketToken&) const = default;
};

/// The payload of a v2 customer token: four required members, the ids as JSON strings.
struct ApiV2_jwtTokenModel {
    std::string user_id;
    std::int64_t exp = 0;
    std::string customer_id;  // "profile_id"
    std::string company_id;

    /// Decodes the payload's JSON bytes (the token's second segment after Base64 decoding).
    static json::Result<ApiV2_jwtTokenModel> decode(ByteView payload);
    bool operator==(const ApiV2_jwtTokenModel&) const = default;
};

ApiV2_ClientLoginRequestModel toApiV2(const ClientLoginRequestModel& request);
ClientLoginResponseModel fromApiV2(const ApiV2_ClientLoginResponseModel& response);
/// Every claim copied; `username` absent (v2 payloads carry none).
jwtTokenModel fromApiV2(const ApiV2_jwtTokenModel& payload);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_ClientLoginRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_ClientLoginResponseModel);
KYREL_JSON_RECORD(kyrel::ApiV2_SocketToken);
KYREL_JSON_RECORD(kyrel::ApiV2_jwtTokenModel);
