/*
 * Holds the parallel tables of file tags and display names, and picks the data-group class for a
 * whole file from its first byte. The names use "Common" and "SecurityData" where getName gives
 * COM and SOD. parseDG checks only the size floor before dispatching; each constructor parses the
 * rest, and its errors reach the caller unchanged.
 */
#include "kyrel/lds/DataGroupParser.h"

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/DataGroup11.h"
#include "kyrel/lds/DataGroup12.h"
#include "kyrel/lds/DataGroup14.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/DataGroup2.h"
#include "kyrel/lds/DataGroup7.h"
#include "kyrel/lds/SOD.h"

namespace kyrel::nfc {

const std::array<std::uint8_t, 18>& DataGroupParser::tags() {
    static const std::array<std::uint8_t, 18> kTags = {0x60, 0x61, 0x75, 0x63, 0x76, 0x65, 0x66, 0x67, 0x68,
                                                       0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x77};
    return kTags;
}

const std::array<std::string, 18>& DataGroupParser::dataGroupNames() {
    static const std::array<std::string, 18> kNames = {
        "Common", "DG1",  "DG2",  "DG3",  "DG4",  "DG5",  "DG6",  "DG7",  "DG8",
        "DG9",    "DG10", "DG11", "DG12", "DG13", "DG14", "DG15", "DG16", "SecurityData"};
    return kNames;
}

std::shared_ptr<DataGroup> DataGroupParser::parseDG(const Bytes& data) {
    // The size check comes before the tag check, so a two-byte file such as 61 01 throws
    // InvalidDataPassed rather than reaching a parser.
    if (data.size() < 4) throw ChipReaderError::InvalidDataPassed("file too short");
    switch (data[0]) {
        case 0x60:
            return std::make_shared<COM>(data);
        case 0x61:
            return std::make_shared<DataGroup1>(data);
        case 0x75:
            return std::make_shared<DataGroup2>(data);
        case 0x67:
            return std::make_shared<DataGroup7>(data);
        case 0x6B:
            return std::make_shared<DataGroup11>(data);
        case 0x6C:
            return std::make_shared<DataGroup12>(data);
        case 0x6F:
            return std::make_shared<DataGroup15>(data);
        case 0x77:
            return std::make_shared<SOD>(data);
        case 0x6E:
            return std::make_shared<DataGroup14>(data);
        // The remaining tags of tags() build NotImplementedDG, which keeps the file so it can
        // still be hashed but reports DataGroupId::Unknown as its type.
        case 0x63:
        case 0x76:
        case 0x65:
        case 0x66:
        case 0x68:
        case 0x69:
        case 0x6A:
        case 0x6D:
        case 0x70:
            return std::make_shared<NotImplementedDG>(data);
        // Any first byte outside tags(), such as 0x62, ends here.
        default:
            throw ChipReaderError(ChipReaderError::Case::UnknownTag);
    }
}

}  // namespace kyrel::nfc
