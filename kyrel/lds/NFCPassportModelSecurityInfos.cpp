// The parts of NFCPassportModel that read the security infos of EF.CardAccess
// and DG14.

#include "kyrel/lds/CardAccess.h"
#include "kyrel/lds/DataGroup14.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/PACEInfo.h"
#include "kyrel/lds/SecurityInfo.h"

namespace kyrel::nfc {

namespace {

// The security infos of the DG14 file stored in the model; empty without one
// or when it does not parse.
std::vector<std::shared_ptr<SecurityInfo>> dg14SecurityInfos(const std::shared_ptr<DataGroup>& stored) {
    if (!stored) return {};
    try {
        return DataGroup14(stored->data()).securityInfos;
    } catch (const std::exception&) {
        return {};
    }
}

template <typename T>
std::shared_ptr<T> firstOf(const std::vector<std::shared_ptr<SecurityInfo>>& infos) {
    for (const auto& info : infos) {
        if (auto typed = std::dynamic_pointer_cast<T>(info)) return typed;
    }
    return nullptr;
}

}  // namespace

bool NFCPassportModel::isPACESupported() const {
    if (cardAccess && cardAccess->paceInfo()) return true;
    return firstOf<PACEInfo>(dg14SecurityInfos(getDataGroup(DataGroupId::DG14))) != nullptr;
}

bool NFCPassportModel::isChipAuthenticationSupported() const {
    return firstOf<ChipAuthenticationPublicKeyInfo>(dg14SecurityInfos(getDataGroup(DataGroupId::DG14))) !=
           nullptr;
}

std::optional<std::string> NFCPassportModel::activeAuthenticationAlgorithmFromDG14() const {
    auto info = firstOf<ActiveAuthenticationInfo>(dg14SecurityInfos(getDataGroup(DataGroupId::DG14)));
    if (!info) return std::nullopt;
    return ActiveAuthenticationInfo::toSignatureAlgorithmOIDString(info->signatureAlgorithmOID);
}

}  // namespace kyrel::nfc
