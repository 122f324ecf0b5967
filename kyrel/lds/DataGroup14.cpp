#include "kyrel/lds/DataGroup14.h"

namespace kyrel::nfc {

void DataGroup14::parse(const Bytes&) {
    // The positions of the dump index into the content of the 6E template.
    asn1 = SimpleASN1DumpParser().parse(body_);
    for (const auto& child : asn1->children())
        if (auto info = SecurityInfo::getInstance(*child, body_)) securityInfos.push_back(std::move(info));
}

}  // namespace kyrel::nfc
