/*
 * Cuts one field out of an MRZ line, optionally repairs OCR letter/digit confusions by field type,
 * and derives its display value and check-digit verdict. `field` is the entry point: it cuts the
 * text and the character after it, runs both through `correct` when correction is on, builds the
 * value with `format`, and checks the digit with `MRZField::isValueValid`. `format` dispatches on
 * the type to the name splitter, the birth-date parser, the sex word or the filler-trimming text
 * form. The only state is the correction flag and the pivot year, both fixed at construction, so a
 * formatter never changes once made.
 */
#include "kyrel/mrz/MRZFieldFormatter.h"

#include <ctime>

namespace kyrel {
namespace {

// Reads the clock once. `tm_year` counts from 1900, so a `tm_year` of 126 gives 2026.
// `localtime_r` fills the caller's own `tm` rather than a shared static buffer.
int localGregorianYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

void replaceAll(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
}

/// Digits read where only letters belong.
std::string replaceDigits(std::string_view text) {
    // Each replacement target is a letter and each source is a digit, so a character changes at
    // most once and the order does not matter. For example, "0128OQUDIZB5" becomes "OIZBOQUDIZB5".
    std::string out(text);
    replaceAll(out, '0', 'O');
    replaceAll(out, '1', 'I');
    replaceAll(out, '2', 'Z');
    replaceAll(out, '8', 'B');
    return out;
}

/// Letters read where only digits belong.
std::string replaceLetters(std::string_view text) {
    // Every target here is a digit and every source is a letter, so no replacement undoes another.
    std::string out(text);
    replaceAll(out, 'O', '0');
    replaceAll(out, 'Q', '0');
    replaceAll(out, 'U', '0');
    replaceAll(out, 'D', '0');
    replaceAll(out, 'I', '1');
    replaceAll(out, 'Z', '2');
    replaceAll(out, 'B', '8');
    return out;
}

// Only fillers at the two ends are removed; an all-filler text becomes empty.
std::string_view trimFillers(std::string_view text) {
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '<') text.remove_suffix(1);
    return text;
}

std::string fillersToBlanks(std::string_view text) {
    std::string out(text);
    replaceAll(out, '<', ' ');
    return out;
}

// For example, "<<AB<CD<<<" is trimmed to "AB<CD" and then becomes "AB CD".
std::string textForm(std::string_view text) {
    return fillersToBlanks(trimFillers(text));
}

// Only the single characters "M", "F" and "<" have a word; any other text, including lower case,
// leaves the field's value absent.
std::optional<std::string> sexWord(std::string_view text) {
    if (text == "M") return "MALE";
    if (text == "F") return "FEMALE";
    if (text == "<") return "UNSPECIFIED";
    return std::nullopt;
}

// Trailing fillers are trimmed before the split, so "MADONNA<<<<" has no "<<" left and gets an
// empty secondary part. "ERIKSSON<<ANNA<MARIA<<<" splits at offset 8 into "ERIKSSON" and "ANNA
// MARIA". With no "<<", substr(0, npos) takes the whole text as the primary part.
MRZNamePair namePair(std::string_view text) {
    text = trimFillers(text);
    MRZNamePair pair;
    const auto split = text.find("<<");
    pair.primary = fillersToBlanks(text.substr(0, split));
    if (split != std::string_view::npos) {
        std::string_view rest = text.substr(split + 2);
        // Only the first two parts count; a third "<<" ends the secondary identifier.
        pair.secondary = fillersToBlanks(rest.substr(0, rest.find("<<")));
    }
    return pair;
}

// Empty text counts as all digits, so callers check the length first.
bool allDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Expects at least two characters, both digits; callers establish this with `allDigits` and a
// length check.
int twoDigits(std::string_view text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

// `value_or` evaluates its argument before the call, so the clock is read even when `currentYear`
// is given; only the chosen year is kept.
MRZFieldFormatter::MRZFieldFormatter(bool mrzCorrection, std::optional<int> currentYear)
    : mrzCorrection_(mrzCorrection), currentYear_(currentYear.value_or(localGregorianYear())) {}

MRZField MRZFieldFormatter::field(MRZFieldType type, std::string_view line, std::size_t at,
                                  std::size_t length, bool checkDigitFollows) const {
    MRZField field;
    // An offset at or past the end gives an empty cut, and substr clamps the length to what
    // remains. "AB" cut at 1 with length 5 gives "B".
    const std::string_view cut = at < line.size() ? line.substr(at, length) : std::string_view{};
    field.rawValue = mrzCorrection_ ? correct(cut, type) : std::string(cut);
    if (checkDigitFollows) {
        const std::size_t position = at + length;
        const std::string_view digit = position < line.size() ? line.substr(position, 1) : std::string_view{};
        // The check digit is corrected with its field's own table. A birth-date check digit "Z"
        // becomes "2", but a document-number check digit "O" stays "O" and fails the check.
        field.checkDigit = mrzCorrection_ ? correct(digit, type) : std::string(digit);
    }
    // Only a text alternative becomes `value`. Names yield a pair and birth dates a date, so their
    // value stays absent, as it does for expiry dates and unknown sex letters.
    if (auto formatted = format(field.rawValue, type)) {
        if (auto* text = std::get_if<std::string>(&*formatted)) field.value = std::move(*text);
    }
    // The check runs over the corrected raw value, fillers included, not over the trimmed display
    // value.
    if (field.checkDigit) field.isValid = MRZField::isValueValid(field.rawValue, *field.checkDigit);
    return field;
}

// Names always give a pair, even for empty text. A birth date gives nothing unless `birthdate`
// accepts it.
std::optional<MRZFormattedValue> MRZFieldFormatter::format(std::string_view text, MRZFieldType type) const {
    switch (type) {
        case MRZFieldType::names:
            return namePair(text);
        case MRZFieldType::birthdate:
            if (auto date = birthdate(text)) return *date;
            return std::nullopt;
        case MRZFieldType::sex:
            if (auto word = sexWord(text)) return *word;
            return std::nullopt;
        case MRZFieldType::expiryDate:
            return std::nullopt;
        default:
            return textForm(text);
    }
}

// Letter-only fields get digits turned into letters, numeric fields get letters turned into
// digits, and sex maps "P" to "F". Document numbers, personal numbers, optional data and
// department codes may hold both letters and digits, so they pass unchanged.
std::string MRZFieldFormatter::correct(std::string_view text, MRZFieldType type) const {
    switch (type) {
        case MRZFieldType::documentType:
        case MRZFieldType::countryCode:
        case MRZFieldType::names:
        case MRZFieldType::nationality:
        case MRZFieldType::lastName:
            return replaceDigits(text);
        case MRZFieldType::birthdate:
        case MRZFieldType::expiryDate:
        case MRZFieldType::finalCheckDigit:
        case MRZFieldType::numericText:
            return replaceLetters(text);
        case MRZFieldType::sex: {
            std::string out(text);
            replaceAll(out, 'P', 'F');
            return out;
        }
        case MRZFieldType::documentNumber:
        case MRZFieldType::personalNumber:
        case MRZFieldType::optionalData:
        case MRZFieldType::departmentCode:
            break;
    }
    return std::string(text);
}

// With a current year of 2026 the pivot is 26: "260101" gives 2026-01-01 because 26 is not greater
// than 26, while "270101" gives 1927-01-01. `ok()` rejects month 13 and February 30 but accepts
// "000229", since 2000 is a leap year.
std::optional<MRZDate> MRZFieldFormatter::birthdate(std::string_view text) const {
    if (text.size() != 6 || !allDigits(text)) return std::nullopt;
    const int yy = twoDigits(text);
    const int century = yy > currentYear_ - 2000 ? 1900 : 2000;
    const MRZDate date{std::chrono::year{century + yy},
                       std::chrono::month{static_cast<unsigned>(twoDigits(text.substr(2)))},
                       std::chrono::day{static_cast<unsigned>(twoDigits(text.substr(4)))}};
    if (!date.ok()) return std::nullopt;
    return date;
}

// Every type other than birthdate takes the expiry path below, so no century pivot applies there.
bool MRZFieldFormatter::isCalendarDate(std::string_view text, MRZFieldType type) const {
    if (text.size() != 6) return false;
    if (type == MRZFieldType::birthdate) {
        if (birthdate(text)) return true;
        // Unknown day, or unknown month and day, are left as fillers.
        if (!allDigits(text.substr(0, 2))) return false;
        // "74<<<<" passes on its year alone. "7408<<" passes because "08" is a month from 1 to 12,
        // while "7413<<" fails.
        if (text.substr(2) == "<<<<") return true;
        if (text.substr(4) != "<<" || !allDigits(text.substr(2, 2))) return false;
        const int month = twoDigits(text.substr(2));
        return month >= 1 && month <= 12;
    }
    if (!allDigits(text)) return false;
    // Expiry years are fixed in the 2000s, so "280229" is valid (2028 is a leap year) and "270229"
    // is not.
    const MRZDate date{std::chrono::year{2000 + twoDigits(text)},
                       std::chrono::month{static_cast<unsigned>(twoDigits(text.substr(2)))},
                       std::chrono::day{static_cast<unsigned>(twoDigits(text.substr(4)))}};
    return date.ok();
}

}  // namespace kyrel
