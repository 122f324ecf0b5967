/*
 * Parses EF.COM in a fixed order: LDS version (tag 5F01), Unicode version (5F36), then the tag
 * list (5C). verifyTag throws if a tag is out of place. The versions become dotted decimals only
 * when the value has the expected length and every pair reads as digits; otherwise they keep
 * "Unknown". Each tag-list byte is looked up in DataGroupParser's parallel tag and name tables,
 * and bytes that are not found are skipped.
 */
#include "kyrel/lds/COM.h"

#include <optional>

#include "kyrel/chip/Log.h"
#include "kyrel/lds/DataGroupParser.h"

namespace kyrel::nfc {

namespace {

// Two bytes as text up to the first zero byte, read as a decimal number.
std::optional<int> decimalPair(const Bytes& value, std::size_t offset) {
    // Callers guarantee offset + 2 <= size. Bytes '0','7' read as 7, and {'7', 0} also reads as 7
    // because a zero byte ends the text early. A leading zero byte or a non-digit gives none.
    std::string text;
    for (std::size_t i = offset; i < offset + 2; ++i) {
        if (value[i] == 0) break;
        text.push_back(static_cast<char>(value[i]));
    }
    if (text.empty()) return std::nullopt;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace

void COM::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x5F01);
    Bytes versionValue = getNextValue();
    if (versionValue.size() == 4) {
        auto major = decimalPair(versionValue, 0);
        auto minor = decimalPair(versionValue, 2);
        // For example, the value "0107" becomes "1.7": leading zeros disappear through the
        // conversion to int.
        if (major && minor) version_ = std::to_string(*major) + "." + std::to_string(*minor);
    }

    tag = getNextTag();
    verifyTag(tag, 0x5F36);
    Bytes unicodeValue = getNextValue();
    if (unicodeValue.size() == 6) {
        auto a = decimalPair(unicodeValue, 0);
        auto b = decimalPair(unicodeValue, 2);
        auto c = decimalPair(unicodeValue, 4);
        if (a && b && c)
            unicodeVersion_ = std::to_string(*a) + "." + std::to_string(*b) + "." + std::to_string(*c);
    }

    tag = getNextTag();
    verifyTag(tag, 0x5C);
    Bytes tagList = getNextValue();
    const auto& tags = DataGroupParser::tags();
    const auto& names = DataGroupParser::dataGroupNames();
    for (std::uint8_t b : tagList) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (tags[i] == b) {
                dataGroupsPresent_.push_back(names[i]);
                break;
            }
        }
    }

    std::string list = "[";
    for (std::size_t i = 0; i < dataGroupsPresent_.size(); ++i) {
        if (i) list += ", ";
        list += "\"" + dataGroupsPresent_[i] + "\"";
    }
    list += "]";
    Log::debug([&] { return std::string("DG Found - " + list); });
}

}  // namespace kyrel::nfc
