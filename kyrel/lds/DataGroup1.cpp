/*
 * Splits the DG1 MRZ into text elements keyed by tag. parse reads the 5F1F element and picks a
 * layout by its length: 72 bytes is TD2, 90 bytes is TD1, and any other length uses the third
 * layout. Each layout method calls set with fixed, inclusive byte ranges. set drops a range that
 * lies outside the MRZ or is not UTF-8, so a short MRZ just yields fewer keys. The whole MRZ is
 * stored last under 5F1F. rawValue and docTypeFromRawValue map the layout enum to and from its
 * exact, case-sensitive text.
 */
#include "kyrel/lds/DataGroup1.h"

#include "kyrel/base/Utf8.h"

namespace kyrel::nfc {

std::string rawValue(DocTypeEnum type) {
    switch (type) {
        case DocTypeEnum::TD1:
            return "TD1";
        case DocTypeEnum::TD2:
            return "TD2";
        case DocTypeEnum::OTHER:
            return "OTHER";
    }
    // Reached only for a value outside the three cases, such as one cast from an integer.
    return "OTHER";
}

std::optional<DocTypeEnum> docTypeFromRawValue(std::string_view text) {
    if (text == "TD1") return DocTypeEnum::TD1;
    if (text == "TD2") return DocTypeEnum::TD2;
    if (text == "OTHER") return DocTypeEnum::OTHER;
    return std::nullopt;
}

namespace {

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

// The UTF-8 text of mrz[from ... to] (both ends included; kEnd runs to the
// last byte). None when the range does not lie inside the MRZ or is not UTF-8.
std::optional<std::string> textAt(const Bytes& mrz, std::size_t from, std::size_t to) {
    if (to == kEnd) to = mrz.empty() ? 0 : mrz.size() - 1;
    // Checked after kEnd is resolved, so an empty MRZ with kEnd gets to 0 and still fails on
    // mrz.empty().
    if (mrz.empty() || from > to || to >= mrz.size()) return std::nullopt;
    std::string text(mrz.begin() + static_cast<std::ptrdiff_t>(from),
                     mrz.begin() + static_cast<std::ptrdiff_t>(to + 1));
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

}  // namespace

void DataGroup1::set(const std::string& key, const Bytes& mrz, std::size_t from, std::size_t to) {
    // Short MRZs set only the keys whose positions fit.
    if (auto text = textAt(mrz, from, to)) elements_[key] = *text;
}

void DataGroup1::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x5F1F);
    Bytes mrz = getNextValue();
    // Example: a 60-byte value goes to parseOther. That sets the keys up to 5F2C (54..56) and
    // skips every later range, such as 5F57 (57..62) and 53 (72..85).
    if (mrz.size() == 72) {
        parseTd2(mrz);
    } else if (mrz.size() == 90) {
        parseTd1(mrz);
    } else {
        parseOther(mrz);
    }
    std::string whole(mrz.begin(), mrz.end());
    if (isValidUtf8(whole)) elements_["5F1F"] = whole;
}

void DataGroup1::parseTd1(const Bytes& mrz) {
    set("5F03", mrz, 0, 1);
    set("5F28", mrz, 2, 4);
    set("5A", mrz, 5, 13);
    set("5F04", mrz, 14, 14);
    // 53 joins two ranges of the layout and, unlike the keys set through set, is always written. A
    // part that is out of range or not UTF-8 becomes empty text, so if both parts fail the value
    // is empty.
    elements_["53"] = textAt(mrz, 15, 29).value_or("") + textAt(mrz, 48, 58).value_or("");
    set("5F57", mrz, 30, 35);
    set("5F05", mrz, 36, 36);
    set("5F35", mrz, 37, 37);
    set("59", mrz, 38, 43);
    set("5F06", mrz, 44, 44);
    set("5F2C", mrz, 45, 47);
    set("5F07", mrz, 59, 59);
    set("5B", mrz, 60, kEnd);
}

void DataGroup1::parseTd2(const Bytes& mrz) {
    set("5F03", mrz, 0, 1);
    set("5F28", mrz, 2, 4);
    set("5B", mrz, 5, 35);
    set("5A", mrz, 36, 44);
    set("5F04", mrz, 45, 45);
    set("5F2C", mrz, 46, 48);
    set("5F57", mrz, 49, 54);
    set("5F05", mrz, 55, 55);
    set("5F35", mrz, 56, 56);
    set("59", mrz, 57, 62);
    set("5F06", mrz, 63, 63);
    set("53", mrz, 64, 70);
    set("5F07", mrz, 71, 71);
}

void DataGroup1::parseOther(const Bytes& mrz) {
    set("5F03", mrz, 0, 1);
    set("5F28", mrz, 2, 4);
    set("5B", mrz, 5, 43);
    set("5A", mrz, 44, 52);
    set("5F04", mrz, 53, 53);
    set("5F2C", mrz, 54, 56);
    set("5F57", mrz, 57, 62);
    set("5F05", mrz, 63, 63);
    set("5F35", mrz, 64, 64);
    set("59", mrz, 65, 70);
    set("5F06", mrz, 71, 71);
    set("53", mrz, 72, 85);
    set("5F02", mrz, 86, 86);
    set("5F07", mrz, 87, 87);
}

}  // namespace kyrel::nfc
