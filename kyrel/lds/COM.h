#pragma once

#include <string>
#include <vector>

#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// EF.COM: LDS and Unicode versions and the list of data groups on the chip.
class COM : public DataGroup {
  public:
    explicit COM(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::COM; }

    const std::string& version() const { return version_; }
    const std::string& unicodeVersion() const { return unicodeVersion_; }
    // Names as the data-group table gives them ("Common", "DG1" ... "DG16", "SecurityData").
    const std::vector<std::string>& dataGroupsPresent() const { return dataGroupsPresent_; }

  protected:
    void parse(const Bytes& data) override;

  private:
    std::string version_ = "Unknown";
    std::string unicodeVersion_ = "Unknown";
    std::vector<std::string> dataGroupsPresent_;
};

}  // namespace kyrel::nfc
