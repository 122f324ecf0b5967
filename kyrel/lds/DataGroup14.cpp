#include "kyrel/lds/DataGroup14.h"

#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {

DataGroup14::DataGroup14(Bytes bytes) : data(std::move(bytes)) {
    // The outer tag is the first byte; the content runs from after the BER length to the end.
    if (data.size() < 2) throw ChipReaderError(ChipReaderError::Case::CannotDecodeASN1Length);
    std::size_t pos = 1;
    const std::uint8_t first = data[pos];
    if (first < 0x80) {
        pos += 1;
    } else if (first == 0x81 || first == 0x82 || first == 0x83) {
        pos += 1 + (first & 0x0F);
    } else {
        throw ChipReaderError(ChipReaderError::Case::CannotDecodeASN1Length);
    }
    if (pos > data.size()) throw ChipReaderError(ChipReaderError::Case::CannotDecodeASN1Length);
    body.assign(data.begin() + static_cast<long>(pos), data.end());
    parse();
}

void DataGroup14::parse() {
    asn1 = SimpleASN1DumpParser().parse(body);
    for (const auto& child : asn1->children())
        if (auto info = SecurityInfo::getInstance(*child, body)) securityInfos.push_back(std::move(info));
}

}  // namespace kyrel::nfc
