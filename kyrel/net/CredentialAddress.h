#pragma once
// Where a credential may travel. The login's password, the session tokens and the push
// channel's token go only over TLS; plain http:// and ws:// are taken for a loopback host alone
// (a local test server), where no one on the path can read them. The REST requests and the push
// channel ask isTokenSafeServer() of the server address before anything goes out; a socket given
// a token checks its own address with isLoopbackHost().
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyrel/model/KyrelError.h"

namespace kyrel {

namespace NetworkErrorCodes {
// A credential would go out in clear, or to a place that is not a plain server address; nothing
// is sent. What to do: use an https:// (wss://) address, http:// (ws://) only to a loopback host.
// The row is ErrorCode::insecureServerAddress (kyrel/model/KyrelError.h).
inline constexpr std::int64_t insecureAddress = ErrorCode::insecureServerAddress;
}  // namespace NetworkErrorCodes

/// Whether the password or a token may go to the server at `server`: an absolute https://
/// address, or http:// to a loopback host; no user info, query or fragment, since a request path
/// is appended to it.
bool isTokenSafeServer(const std::string& server);

/// Whether `host` (as a URL names it) is this machine: "localhost" (in any case), 127.0.0.0/8
/// or [::1].
bool isLoopbackHost(const std::string& host);

/// Whether `address` starts with `scheme` (given in lower case) and "://", the scheme in any case:
/// URL schemes are case-insensitive (RFC 3986, 3.1), so "HTTPS://host" is an https address.
bool hasScheme(std::string_view address, std::string_view scheme);

}  // namespace kyrel
