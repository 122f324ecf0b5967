// The parts of NFCPassportModel that read the security infos of EF.CardAccess
// and DG14.

#include "kyrel/lds/NFCPassportModel.h"

namespace kyrel::nfc {

// The security-info classes (CardAccess, DG14 and their entries) are wired in
// here once they are available; until then no PACE, chip-authentication or
// active-authentication info is found.
bool NFCPassportModel::isPACESupported() const {
    return false;
}

bool NFCPassportModel::isChipAuthenticationSupported() const {
    return false;
}

std::optional<std::string> NFCPassportModel::activeAuthenticationAlgorithmFromDG14() const {
    return std::nullopt;
}

}  // namespace kyrel::nfc
