#pragma once
// DG14 (outer tag 6E): the security infos for chip authentication and active
// authentication.

#include <memory>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/SimpleASN1DumpParser.h"
#include "kyrel/lds/DataGroup.h"
#include "kyrel/chip/SecurityInfo.h"

namespace kyrel::nfc {

class DataGroup14 : public DataGroup {
  public:
    /// Parses the whole file (tag, length, content). Throws ChipReaderError for an
    /// unreadable outer length and OpenSSLError::UnableToParseASN1 for content that
    /// cannot be dumped.
    explicit DataGroup14(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG14; }

    std::shared_ptr<ASN1Item> asn1;
    std::vector<std::shared_ptr<SecurityInfo>> securityInfos;

  protected:
    void parse(const Bytes& data) override;
};

}  // namespace kyrel::nfc
