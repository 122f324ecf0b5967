#pragma once
// Cuts the fixed-position fields of MRZ lines, repairs the letter/digit confusions of text
// recognition by what a field may hold, renders display values and checks check digits.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kyrel/mrz/MRZField.h"

namespace kyrel {

/// What a field holds; selects its OCR correction and its display value.
enum class MRZFieldType {
    documentType,
    countryCode,
    names,
    documentNumber,
    nationality,
    birthdate,
    sex,
    expiryDate,
    personalNumber,
    optionalData,
    finalCheckDigit,
    lastName,
    departmentCode,
    numericText,
};

/// The name zone split by ICAO 9303: the primary identifier (surname) before "<<", the
/// secondary identifier (given names) after it; "<" inside each part becomes a blank.
struct MRZNamePair {
    std::string primary;
    std::string secondary;
    bool operator==(const MRZNamePair&) const = default;
};

using MRZDate = std::chrono::year_month_day;

/// The value forms of `format`: text (text forms and sex words), a name pair or a date.
using MRZFormattedValue = std::variant<std::string, MRZNamePair, MRZDate>;

class MRZFieldFormatter {
  public:
    /// `currentYear` fixes the year of the birth-date century pivot; by default it is the
    /// current Gregorian year in the local time zone, read when the formatter is made.
    explicit MRZFieldFormatter(bool mrzCorrection, std::optional<int> currentYear = std::nullopt);

    /// Cuts `length` characters at offset `at` (and the check digit after them when
    /// `checkDigitFollows`). Cuts that run past the end of the line are shortened, never read
    /// beyond it; a missing check digit is the empty text and fails its check.
    MRZField field(MRZFieldType type, std::string_view line, std::size_t at, std::size_t length,
                   bool checkDigitFollows) const;

    /// The value form of a field text: a text for the text-like types and sex (a word, or
    /// nothing for an unknown letter), a name pair for names, a date for birth dates.
    /// Expiry dates have no value form here.
    std::optional<MRZFormattedValue> format(std::string_view text, MRZFieldType type) const;

    /// The OCR correction of a field type (the text unchanged when correction does not apply).
    std::string correct(std::string_view text, MRZFieldType type) const;

    /// A six-character YYMMDD birth date as a calendar date: the century is 19 when YY is
    /// greater than the current year's last two digits, else 20. No date for non-digits or a
    /// day that does not exist.
    std::optional<MRZDate> birthdate(std::string_view text) const;

    /// True when a YYMMDD date of the given kind (birthdate or expiryDate) is a real calendar
    /// date. Birth dates take the century pivot; expiry dates lie in 2000-2099. ICAO 9303 lets a
    /// birth date leave its month and day, or its day alone, unknown as "<<".
    bool isCalendarDate(std::string_view text, MRZFieldType type) const;

    bool mrzCorrection() const { return mrzCorrection_; }

  private:
    bool mrzCorrection_;
    int currentYear_;
};

}  // namespace kyrel
