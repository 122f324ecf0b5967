#pragma once
// Small pieces both REST services build their requests and answers from: the error of a
// missing server address, a network error as an error list, the console line of a failed
// request, percent-encoding for a path segment or a query value, and the bio-login request,
// which is the same on both API versions.
//
// Pure functions (logNetworkError writes one line to the SDK log; postBioLogin sends); any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/model/BioLoginModel.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/net/CredentialAddress.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

namespace ServiceErrorCode {
inline constexpr int serverAddress = 10601;     // no usable server address stored
inline constexpr int idCardNumber = 10602;      // customer record without id card number
inline constexpr int missingCompanyId = 10603;  // no company id stored
// The server address fails isTokenSafeServer (kyrel/net/CredentialAddress.h): the password or
// a token would go out in clear. What to do: use an https:// address (http:// only to a
// loopback host, such as a local test server).
inline constexpr int insecureServer = NetworkErrorCodes::insecureAddress;
}  // namespace ServiceErrorCode

/// 10601 "Server URL wrong": the stored server address is unusable.
NetworkError serverAddressError();

/// 10602 "Missing id card number": a customer record to create has none.
NetworkError idCardNumberError();

/// 10603 "Missing company ID": no usable company id is stored.
NetworkError missingCompanyIdError();

/// 10609 "Server URL must be an https address": see ServiceErrorCode::insecureServer.
NetworkError insecureServerError();

/// Where a REST request (each carries the password or a token) goes: the stored server address, or,
/// when `address` is none, the error that ends the request before anything is sent (10601 when no
/// usable address is stored, 10609 when the address fails isTokenSafeServer).
struct CredentialServer {
    std::optional<std::string> address;
    NetworkError refusal;
};
CredentialServer credentialServer();

/// The bio-login request of both services. Posts `param` as JSON to server + "/api/login/?ln=" +
/// the percent-encoded session language, "Authorization: Bearer <token>", signed with the
/// session's shared secret. `result` is called once: (the answer's "result", none) for an answer
/// that decodes; (false, [error]) for a failed request, and before returning (nothing sent) for a
/// server that fails isTokenSafeServer.
void postBioLogin(const BioLoginModel& param, const std::string& server, const std::string& token,
                  std::function<void(std::optional<bool>, std::optional<KyrelErrors>)> result);

/// A list of one KyrelError carrying the network error's code and message.
KyrelErrors errorList(const NetworkError& error);

/// Logs "NetworkError(error_code: <code or nil>, error_message: <message or nil>)".
void logNetworkError(const NetworkError& error);

/// Every byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~) as %XX, so outside text
/// cannot add a path segment, a query member or a fragment.
std::string percentEncoded(std::string_view text);

}  // namespace kyrel
