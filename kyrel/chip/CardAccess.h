#pragma once
// EF.CardAccess: the security infos the chip offers before access control.

#include <memory>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/SimpleASN1DumpParser.h"
#include "kyrel/chip/PACEInfo.h"

namespace kyrel::nfc {

class CardAccess {
  public:
    /// Parses the whole file; throws OpenSSLError::UnableToParseASN1 when it cannot be dumped.
    explicit CardAccess(ByteView data);

    std::shared_ptr<ASN1Item> asn1;
    std::vector<std::shared_ptr<SecurityInfo>> securityInfos;

    /// The first PACEInfo in file order, or null.
    std::shared_ptr<PACEInfo> paceInfo() const;
};

}  // namespace kyrel::nfc
