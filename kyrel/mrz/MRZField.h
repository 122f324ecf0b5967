#pragma once
// One field cut from a machine-readable-zone line, and the ICAO 9303 check digit.

#include <optional>
#include <string>
#include <string_view>

namespace kyrel {

struct MRZField {
    /// The field rendered as text (fillers trimmed at both ends, inner fillers as blanks;
    /// a word for the sex field); absent for names and dates, whose rendering is not text.
    std::optional<std::string> value;
    /// The characters cut from the line, after OCR correction when correction is on.
    std::string rawValue;
    /// The one character after the field when the layout gives it a check digit.
    std::optional<std::string> checkDigit;
    /// The check-digit verdict; absent when the field has no check digit.
    std::optional<bool> isValid;

    /// ICAO 9303 check digit: characters weighted 7, 3, 1 repeating, "0".."9" count their
    /// digit, "A".."Z" 10..35 and the filler "<" 0; any other character fails. A check digit
    /// "<" holds only for a value that is empty once fillers are trimmed.
    static bool isValueValid(std::string_view value, std::string_view checkDigit);

    bool operator==(const MRZField&) const = default;
};

}  // namespace kyrel
