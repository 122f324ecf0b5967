/*
 * Declares DG12, parsed in its constructor through init. Every field is optional and stays none
 * until its tag is seen; a later duplicate tag replaces the earlier value.
 */
#pragma once

#include <optional>
#include <string>

#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// DG12: additional document details.
class DataGroup12 : public DataGroup {
  public:
    explicit DataGroup12(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG12; }

    const std::optional<std::string>& issuingAuthority() const { return issuingAuthority_; }
    // Either hexadecimal digits from a 4-byte BCD value or the stored text, so callers get one
    // optional string for both encodings.
    const std::optional<std::string>& dateOfIssue() const { return dateOfIssue_; }
    const std::optional<std::string>& otherPersonsDetails() const { return otherPersonsDetails_; }
    const std::optional<std::string>& endorsementsOrObservations() const {
        return endorsementsOrObservations_;
    }
    const std::optional<std::string>& taxOrExitRequirements() const { return taxOrExitRequirements_; }
    // Raw bytes of the 5F1D and 5F1E elements, kept as read.
    const std::optional<Bytes>& frontImage() const { return frontImage_; }
    const std::optional<Bytes>& rearImage() const { return rearImage_; }
    const std::optional<std::string>& personalizationTime() const { return personalizationTime_; }
    const std::optional<std::string>& personalizationDeviceSerialNr() const {
        return personalizationDeviceSerialNr_;
    }

  protected:
    void parse(const Bytes& data) override;

  private:
    // Static because it uses only its argument; it returns the hexadecimal text of the bytes as
    // toHex gives it.
    static std::string decodeBCD(const Bytes& value);

    std::optional<std::string> issuingAuthority_;
    std::optional<std::string> dateOfIssue_;
    std::optional<std::string> otherPersonsDetails_;
    std::optional<std::string> endorsementsOrObservations_;
    std::optional<std::string> taxOrExitRequirements_;
    std::optional<Bytes> frontImage_;
    std::optional<Bytes> rearImage_;
    std::optional<std::string> personalizationTime_;
    std::optional<std::string> personalizationDeviceSerialNr_;
};

}  // namespace kyrel::nfc
