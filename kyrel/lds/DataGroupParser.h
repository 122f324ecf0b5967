#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// Ties each LDS file tag to its display name and to the class that parses it.
class DataGroupParser {
  public:
    // 60 (EF.COM), 61, 75, 63, 76, 65 ... 70 (DG1 to DG16), 77 (EF.SOD).
    static const std::array<std::uint8_t, 18>& tags();
    // "Common", "DG1" ... "DG16", "SecurityData".
    static const std::array<std::string, 18>& dataGroupNames();

    // Makes the data-group object of one class from a whole file.
    using Factory = std::shared_ptr<DataGroup> (*)(const Bytes& data);
    // The class of each entry of tags(), index for index (NotImplementedDG
    // for DG3 to DG6, DG8 to DG10, DG13 and DG16).
    static const std::array<Factory, 18>& classes();
    // The class of the first entry whose tag equals `tag`; UnknownTag otherwise.
    static Factory tagToDG(std::uint8_t tag);

    // Builds the data-group object for a whole file (tag, length, value).
    // Files under 4 bytes are refused with InvalidDataPassed; a first byte not
    // in tags() throws UnknownTag; parser errors pass through unchanged.
    static std::shared_ptr<DataGroup> parseDG(const Bytes& data);
};

}  // namespace kyrel::nfc
