/*
 * Checks an MRZ field against its check digit with a 7-3-1 weighted sum modulo 10, and accepts a
 * blank field whose check digit is a filler.
 */
#include "kyrel/mrz/MRZField.h"

#include <cstdint>

namespace kyrel {
namespace {

/// Reads a check-digit text as a base-10 integer (optional sign, decimal digits only).
std::optional<std::int64_t> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Text longer than 18 digits could overflow int64, so it is rejected.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

std::string_view trimFillers(std::string_view text) {
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '<') text.remove_suffix(1);
    return text;
}

}  // namespace

bool MRZField::isValueValid(std::string_view value, std::string_view checkDigit) {
    if (auto digit = readInteger(checkDigit)) {
        static constexpr int kWeights[3] = {7, 3, 1};
        int sum = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            int v;
            if (c >= '0' && c <= '9') {
                v = c - '0';
            } else if (c >= 'A' && c <= 'Z') {
                // Letters count 10 to 35: 'A' is 10, 'Z' is 35.
                v = c - 'A' + 10;
            } else if (c == '<') {
                v = 0;
            } else {
                // Any other character, lower case included, fails the field.
                return false;
            }
            // Example: "12" gives 1·7 = 7, then 7 + 2·3 = 13, which leaves 3, so check digit "3"
            // passes.
            sum = (sum + v * kWeights[i % 3]) % 10;
        }
        return sum == *digit;
    }
    // A non-numeric check digit passes only as a single '<' over a field that is empty or all
    // fillers, such as "<<<<".
    return checkDigit == "<" && trimFillers(value).empty();
}

}  // namespace kyrel
