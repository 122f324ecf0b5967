#include "kyrel/lds/DataGroup14.h"

namespace kyrel::nfc {

void DataGroup14::parse(const Bytes&) {
    // The positions of the dump index into the content of the 6E template.
    securityInfos = SecurityInfo::listFrom(body_, &asn1);
}

}  // namespace kyrel::nfc
