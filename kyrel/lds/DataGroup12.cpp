/*
 * Reads DG12 after a 5C tag list, walking every element to the end of the file. Text tags go
 * through utf8Text, the two image tags keep their raw bytes, and other tags are skipped.
 */
#include "kyrel/lds/DataGroup12.h"

#include "kyrel/base/Bytes.h"
#include "kyrel/lds/DataGroup11.h"

namespace kyrel::nfc {

std::string DataGroup12::decodeBCD(const Bytes& value) {
    return toHex(value, true);
}

void DataGroup12::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x5C);
    getNextValue();
    while (pos_ < data_.size()) {
        tag = getNextTag();
        Bytes value = getNextValue();
        switch (tag) {
            case 0x5F19:
                issuingAuthority_ = utf8Text(value);
                break;
            case 0x5F26:
                // A 4-byte value is read as packed BCD digits through decodeBCD; any other length
                // is taken as UTF-8 text, which may give none.
                dateOfIssue_ = value.size() == 4 ? std::optional(decodeBCD(value)) : utf8Text(value);
                break;
            case 0x5F1B:
                endorsementsOrObservations_ = utf8Text(value);
                break;
            case 0x5F1C:
                taxOrExitRequirements_ = utf8Text(value);
                break;
            case 0x5F1D:
                // Images are stored without any check of their format.
                frontImage_ = value;
                break;
            case 0x5F1E:
                rearImage_ = value;
                break;
            case 0x5F55:
                personalizationTime_ = utf8Text(value);
                break;
            case 0x5F56:
                personalizationDeviceSerialNr_ = utf8Text(value);
                break;
            default:
                break;  // other persons (0xA0), 5F1A and unknown tags are skipped whole
        }
    }
}

}  // namespace kyrel::nfc
