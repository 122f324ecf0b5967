#pragma once
// The credential login and the customer-token claims, in one form for both API versions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Json.h"

namespace kyrel {

/// The longest token (access, refresh, socket or customer token) a server's reply may carry, in
/// bytes. The SDK keeps a token and sends it back in a header, so a longer one fails the reply's
/// decode; real tokens are a few hundred bytes to a few kilobytes.
inline constexpr std::size_t kMaxTokenLength = 8 * 1024;

/// Credentials of the login (no JSON form of its own: each API version sends its own body).
struct ClientLoginRequestModel {
    std::string email;  // the login name
    std::string password;
    bool operator==(const ClientLoginRequestModel&) const = default;
};

/// Reply of a login. `refreshToken` lives only in memory: it is never decoded nor written.
struct ClientLoginResponseModel {
    std::optional<std::string> token;
    std::optional<std::string> refreshToken;
    std::optional<std::string> companyID;
    bool operator==(const ClientLoginResponseModel&) const = default;
};

/// The claims of a customer token's payload (no JSON form of its own).
struct jwtTokenModel {
    std::string user_id;
    std::int64_t exp = 0;
    std::optional<std::string> username;  // API v1 payloads only
    std::string customer_id;
    std::string company_id;
    bool operator==(const jwtTokenModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ClientLoginResponseModel);
