/*
 * Converts between data-group cases, their outer tags, their names and their two-byte file
 * identifiers. Every search walks kAllDataGroupIds in declaration order. getName derives the DG
 * names from the second identifier byte, and getIDFromName inverts getName by trying each case's
 * name in turn.
 */
#include "kyrel/lds/DataGroupId.h"

namespace kyrel::nfc {

std::optional<DataGroupId> dataGroupIdFromRawValue(int tag) {
    // Unknown has raw value 0, so a tag of 0 returns Unknown, while a tag that no case carries,
    // such as 0x62, returns none.
    for (DataGroupId id : kAllDataGroupIds) {
        if (rawValue(id) == tag) return id;
    }
    return std::nullopt;
}

std::string getName(DataGroupId id) {
    switch (id) {
        case DataGroupId::COM:
            return "COM";
        case DataGroupId::SOD:
            return "SOD";
        case DataGroupId::Unknown:
            return "Unknown";
        default:
            break;
    }
    // Only DG1 to DG16 reach this point, and each of them has an identifier, so the dereference
    // holds; DG10's identifier 01 0A gives 10, hence "DG10".
    auto fid = getFileIDTag(id);
    return "DG" + std::to_string((*fid)[1]);
}

std::optional<Bytes> getFileIDTag(DataGroupId id) {
    switch (id) {
        case DataGroupId::COM:
            return Bytes{0x01, 0x1E};
        case DataGroupId::DG1:
            return Bytes{0x01, 0x01};
        case DataGroupId::DG2:
            return Bytes{0x01, 0x02};
        case DataGroupId::DG3:
            return Bytes{0x01, 0x03};
        case DataGroupId::DG4:
            return Bytes{0x01, 0x04};
        case DataGroupId::DG5:
            return Bytes{0x01, 0x05};
        case DataGroupId::DG6:
            return Bytes{0x01, 0x06};
        case DataGroupId::DG7:
            return Bytes{0x01, 0x07};
        case DataGroupId::DG8:
            return Bytes{0x01, 0x08};
        case DataGroupId::DG9:
            return Bytes{0x01, 0x09};
        case DataGroupId::DG10:
            return Bytes{0x01, 0x0A};
        case DataGroupId::DG11:
            return Bytes{0x01, 0x0B};
        case DataGroupId::DG12:
            return Bytes{0x01, 0x0C};
        case DataGroupId::DG13:
            return Bytes{0x01, 0x0D};
        case DataGroupId::DG14:
            return Bytes{0x01, 0x0E};
        case DataGroupId::DG15:
            return Bytes{0x01, 0x0F};
        case DataGroupId::DG16:
            return Bytes{0x01, 0x10};
        case DataGroupId::SOD:
            return Bytes{0x01, 0x1D};
        case DataGroupId::Unknown:
            return std::nullopt;
    }
    return std::nullopt;
}

DataGroupId getIDFromName(std::string_view name) {
    for (DataGroupId id : kAllDataGroupIds) {
        // Unknown is skipped, so the name "Unknown" maps to Unknown only by falling through to the
        // end.
        if (id != DataGroupId::Unknown && getName(id) == name) return id;
    }
    return DataGroupId::Unknown;
}

}  // namespace kyrel::nfc
