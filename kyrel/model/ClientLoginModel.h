#pragma once
// The credential login and the customer-token claims, in one form for both API versions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Json.h"

namespace kyrel {

/// The longest token (access, refresh, socket or customer token) a server's reply may carry, in
/// bytes. The SDK keeps a token and sends it back in a header, so a longer one fails the reply's
/// decode; real tokens are a few hundred bytes to a few kilobytes.
inline constexpr std::size_t kMaxTokenLength = 8 * 1024;

/// What rules out `token`, a token of a server's reply, or none when the SDK may keep it: it
/// must be non-empty printable ASCII (space to '~'). A NUL would cut it short where it is sent,
/// and a control or non-ASCII byte would go out raw in a header or the push channel's address.
/// (Its length is bounded before it is copied: kMaxTokenLength in the reply's field table.)
std::optional<std::string_view> tokenFault(std::string_view token);

/// For the codec of a reply, after its field table: fails the decode at member `key` with the
/// fault when `token` is present and tokenFault rules it out; true otherwise.
bool checkReplyToken(json::Decoder& d, const char* key, const std::optional<std::string>& token);
bool checkReplyToken(json::Decoder& d, const char* key, const std::string& token);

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
