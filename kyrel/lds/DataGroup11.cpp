/*
 * Reads DG11: checks the 5C tag list, then walks every remaining element to the end of the file
 * and stores each known tag's value as UTF-8 text in its field.
 */
#include "kyrel/lds/DataGroup11.h"

#include "kyrel/base/Utf8.h"

namespace kyrel::nfc {

std::optional<std::string> utf8Text(const Bytes& value) {
    std::string text(value.begin(), value.end());
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

void DataGroup11::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x5C);
    getNextValue();  // the tag list is not compared with the elements
    // Runs to the end of the whole file, not of the outer length. Each getNextValue moves pos past
    // its value, so every element, known or not, is consumed.
    while (pos_ < data_.size()) {
        tag = getNextTag();
        Bytes value = getNextValue();
        // A later element with the same tag replaces the earlier one, and a value that is not
        // UTF-8 resets that field to none.
        auto text = utf8Text(value);
        switch (tag) {
            case 0x5F0E:
                fullName_ = text;
                break;
            case 0x5F10:
                personalNumber_ = text;
                break;
            case 0x5F2B:
                dateOfBirth_ = text;
                break;
            case 0x5F11:
                placeOfBirth_ = text;
                break;
            case 0x5F42:
                address_ = text;
                break;
            case 0x5F12:
                telephone_ = text;
                break;
            case 0x5F13:
                profession_ = text;
                break;
            case 0x5F14:
                title_ = text;
                break;
            case 0x5F15:
                personalSummary_ = text;
                break;
            case 0x5F16:
                proofOfCitizenship_ = text;
                break;
            case 0x5F17:
                tdNumbers_ = text;
                break;
            case 0x5F18:
                custodyInfo_ = text;
                break;
            default:
                break;  // other tags, the 0xA0 template of other names included, are skipped whole
        }
    }
}

}  // namespace kyrel::nfc
