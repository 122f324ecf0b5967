/*
 * Parses EF.CardAccess as ASN.1 and keeps each top-level child that SecurityInfo::getInstance
 * recognises; paceInfo returns the first of these that is a PACEInfo, or null.
 */
#include "kyrel/lds/CardAccess.h"

namespace kyrel::nfc {

CardAccess::CardAccess(ByteView data) {
    asn1 = SimpleASN1DumpParser().parse(data);
    for (const auto& child : asn1->children())
        if (auto info = SecurityInfo::getInstance(*child, data)) securityInfos.push_back(std::move(info));
}

std::shared_ptr<PACEInfo> CardAccess::paceInfo() const {
    for (const auto& info : securityInfos)
        if (auto pace = std::dynamic_pointer_cast<PACEInfo>(info)) return pace;
    return nullptr;
}

}  // namespace kyrel::nfc
