// The parts of NFCPassportModel that read the security infos of EF.CardAccess
// and DG14.

#include "kyrel/chip/CardAccess.h"
#include "kyrel/lds/DataGroup14.h"
#include "kyrel/lds/NFCPassportModel.h"

namespace kyrel::nfc {

// True when EF.CardAccess carries a PACE info; otherwise true only when some security info in DG14
// is a PACEInfo. A missing DG14, or a group of another class stored under that id, gives false.
bool NFCPassportModel::isPACESupported() const {
    if (cardAccess && cardAccess->paceInfo()) return true;
    auto dg14 = std::dynamic_pointer_cast<DataGroup14>(getDataGroup(DataGroupId::DG14));
    if (!dg14) return false;
    for (const auto& info : dg14->securityInfos)
        if (std::dynamic_pointer_cast<PACEInfo>(info)) return true;
    return false;
}

// Only DG14 is consulted. The first ChipAuthenticationPublicKeyInfo found is enough.
bool NFCPassportModel::isChipAuthenticationSupported() const {
    auto dg14 = std::dynamic_pointer_cast<DataGroup14>(getDataGroup(DataGroupId::DG14));
    if (!dg14) return false;
    for (const auto& info : dg14->securityInfos)
        if (std::dynamic_pointer_cast<ChipAuthenticationPublicKeyInfo>(info)) return true;
    return false;
}

// Returns the signature algorithm named by the first ActiveAuthenticationInfo in DG14. Gives
// nullopt when there is no DG14 or no such info.
std::optional<std::string> NFCPassportModel::activeAuthenticationAlgorithmFromDG14() const {
    auto dg14 = std::dynamic_pointer_cast<DataGroup14>(getDataGroup(DataGroupId::DG14));
    if (!dg14) return std::nullopt;
    for (const auto& info : dg14->securityInfos)
        if (auto aa = std::dynamic_pointer_cast<ActiveAuthenticationInfo>(info))
            return ActiveAuthenticationInfo::toSignatureAlgorithmOIDString(aa->signatureAlgorithmOID);
    return std::nullopt;
}

}  // namespace kyrel::nfc
