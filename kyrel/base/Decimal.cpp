/*
 * Reads and writes signed 64-bit decimal text with std::from_chars and std::to_chars. The reader
 * first checks the shape by hand (one optional sign, then at least one ASCII digit) and leaves
 * range checking to from_chars. The optional overloads pass an absent input through as an absent
 * result.
 */
#include "kyrel/base/Decimal.h"

#include <charconv>

namespace kyrel {

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool plus = false;
    // Only a '+' needs to be remembered, because text with '-' goes to from_chars unchanged.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        plus = digits.front() == '+';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Without this check, "+-3" would lose its '+' and from_chars would then read "-3" as -3.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a leading '-' but not '+': parse the sign-less digits after a '+'.
    std::string_view number = plus ? digits : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "9223372036854775808" gives result_out_of_range here instead of a wrapped value.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> decimalInteger(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return decimalInteger(std::string_view(*text));
}

std::string decimalText(std::int64_t value) {
    // The longest output, "-9223372036854775808", is 20 characters, so 24 bytes always suffice.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;  // 20 characters hold every 64-bit value
    return std::string(buffer, end);
}

std::optional<std::string> decimalText(const std::optional<std::int64_t>& value) {
    if (!value) return std::nullopt;
    return decimalText(*value);
}

}  // namespace kyrel
