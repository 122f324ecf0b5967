#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

// The elementary files of an eMRTD's logical data structure. The raw value of
// each case is the file's outer tag (ICAO 9303 part 10).
enum class DataGroupId : int {
    COM = 0x60,
    DG1 = 0x61,
    DG2 = 0x75,
    DG3 = 0x63,
    DG4 = 0x76,
    DG5 = 0x65,
    DG6 = 0x66,
    DG7 = 0x67,
    DG8 = 0x68,
    DG9 = 0x69,
    DG10 = 0x6A,
    DG11 = 0x6B,
    DG12 = 0x6C,
    DG13 = 0x6D,
    DG14 = 0x6E,
    DG15 = 0x6F,
    DG16 = 0x70,
    SOD = 0x77,
    Unknown = 0x00,
};

// All cases in declaration order.
inline constexpr std::array<DataGroupId, 19> kAllDataGroupIds = {
    DataGroupId::COM,  DataGroupId::DG1,  DataGroupId::DG2,  DataGroupId::DG3,     DataGroupId::DG4,
    DataGroupId::DG5,  DataGroupId::DG6,  DataGroupId::DG7,  DataGroupId::DG8,     DataGroupId::DG9,
    DataGroupId::DG10, DataGroupId::DG11, DataGroupId::DG12, DataGroupId::DG13,    DataGroupId::DG14,
    DataGroupId::DG15, DataGroupId::DG16, DataGroupId::SOD,  DataGroupId::Unknown,
};

inline const std::array<DataGroupId, 19>& allDataGroupIds() {
    return kAllDataGroupIds;
}

inline int rawValue(DataGroupId id) {
    return static_cast<int>(id);
}

// The case whose tag equals `tag`; 0 gives Unknown; any other value gives none.
std::optional<DataGroupId> dataGroupIdFromRawValue(int tag);

// "COM", "DG1" ... "DG16", "SOD", "Unknown".
std::string getName(DataGroupId id);

// The two-byte file identifier used to SELECT the file; none for Unknown.
std::optional<Bytes> getFileIDTag(DataGroupId id);

// Reverse of getName for the 18 file names (exact, case-sensitive); anything else is Unknown.
DataGroupId getIDFromName(std::string_view name);

}  // namespace kyrel::nfc
