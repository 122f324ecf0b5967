#include "kyrel/lds/DataGroup7.h"

namespace kyrel::nfc {

void DataGroup7::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x02);
    getNextValue();  // the number of displayed images is not kept
    tag = getNextTag();
    verifyTag(tag, 0x5F43);
    imageData_ = getNextValue();
}

}  // namespace kyrel::nfc
