#pragma once
// Small pieces both REST services build their requests and answers from: the error of a
// missing server address, a network error as an error list, the console line of a failed
// request, and percent-encoding for a path segment or a query value.
//
// Pure functions (logNetworkError writes one line to the SDK log); any thread.

#include <string>
#include <string_view>

#include "kyrel/model/KyrelError.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

namespace ServiceErrorCode {
inline constexpr int serverAddress = 10601;     // no usable server address stored
inline constexpr int idCardNumber = 10602;      // customer record without id card number
inline constexpr int missingCompanyId = 10603;  // no company id stored
}  // namespace ServiceErrorCode

/// 10601 "Server URL wrong": the stored server address is unusable.
NetworkError serverAddressError();

/// 10602 "Missing id card number": a customer record to create has none.
NetworkError idCardNumberError();

/// 10603 "Missing company ID": no usable company id is stored.
NetworkError missingCompanyIdError();

/// A list of one KyrelError carrying the network error's code and message.
KyrelErrors errorList(const NetworkError& error);

/// Logs "NetworkError(error_code: <code or nil>, error_message: <message or nil>)".
void logNetworkError(const NetworkError& error);

/// Every byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~) as %XX, so outside text
/// cannot add a path segment, a query member or a fragment.
std::string percentEncoded(std::string_view text);

}  // namespace kyrel
