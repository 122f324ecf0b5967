#pragma once

#include <optional>

#include "kyrel/lds/ChipImage.h"
#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// DG7: the displayed signature or usual mark (first image only).
class DataGroup7 : public DataGroup {
  public:
    explicit DataGroup7(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG7; }

    const Bytes& imageData() const { return imageData_; }
    std::optional<ChipImage> getImage() const { return decodeChipImage(imageData_); }

  protected:
    void parse(const Bytes& data) override;

  private:
    Bytes imageData_;
};

}  // namespace kyrel::nfc
