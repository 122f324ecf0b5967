#pragma once
// Decimal integer text, both ways, for ids and counters that one side keeps as numbers and the
// other as text (API v1 carries ids as JSON numbers, the SDK's models keep them as text; the
// attempt counter travels as text in one API and as a number in the other).
//
// Pure functions; no locale, no allocation beyond the returned text, never throw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kyrel {

/// The value of a decimal integer text: an optional single '+' or '-' followed by one or more
/// ASCII digits and nothing else (leading zeros allowed: "007" is 7), within the signed 64-bit
/// range. Anything else (empty text, spaces, a decimal point, other scripts' digits, a lone
/// sign, a value out of range) gives no value.
std::optional<std::int64_t> decimalInteger(std::string_view text);

/// decimalInteger of a text that may be absent (absent gives no value).
std::optional<std::int64_t> decimalInteger(const std::optional<std::string>& text);

/// The plain decimal text of a number: no leading zeros, '-' before a negative value, no '+',
/// no grouping; 0 gives "0".
std::string decimalText(std::int64_t value);

/// decimalText of a number that may be absent (absent gives no text).
std::optional<std::string> decimalText(const std::optional<std::int64_t>& value);

}  // namespace kyrel
