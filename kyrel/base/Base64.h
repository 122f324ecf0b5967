#pragma once
// Strict Base64 (RFC 4648 section 4) and base64url (section 5).

#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"

namespace kyrel {

/// Standard alphabet, padded with '='.
std::string base64Encode(ByteView bytes);

/// Standard alphabet. The length must be a multiple of four with at most two '=' at the
/// end; any other character (whitespace included) or non-zero trailing bits fail.
std::optional<Bytes> base64Decode(std::string_view text);

/// URL-safe alphabet ('-', '_'), without padding (as JWS uses it).
std::string base64UrlEncode(ByteView bytes);

/// URL-safe alphabet; padding is optional and, when present, must be exact.
std::optional<Bytes> base64UrlDecode(std::string_view text);

/// Token payloads: accepts either alphabet (not mixed), padded or not.
std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text);

}  // namespace kyrel
