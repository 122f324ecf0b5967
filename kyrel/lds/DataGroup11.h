/*
 * Declares DG11, whose constructor parses the file at once through init. Also declares the
 * utf8Text helper, which both DG11 and DG12 use to turn element values into optional text.
 */
#pragma once

#include <optional>
#include <string>

#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// DG11: additional personal details. A field is none when its element is
// absent or not valid UTF-8; texts are kept as stored.
class DataGroup11 : public DataGroup {
  public:
    // Parsing happens here, so errors from reading a tag, length or value leave the constructor
    // and no half-parsed object is returned.
    explicit DataGroup11(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG11; }

    // The accessors return references into the group, valid only while it lives.
    const std::optional<std::string>& fullName() const { return fullName_; }
    const std::optional<std::string>& personalNumber() const { return personalNumber_; }
    const std::optional<std::string>& dateOfBirth() const { return dateOfBirth_; }
    const std::optional<std::string>& placeOfBirth() const { return placeOfBirth_; }
    const std::optional<std::string>& address() const { return address_; }
    const std::optional<std::string>& telephone() const { return telephone_; }
    const std::optional<std::string>& profession() const { return profession_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& personalSummary() const { return personalSummary_; }
    const std::optional<std::string>& proofOfCitizenship() const { return proofOfCitizenship_; }
    const std::optional<std::string>& tdNumbers() const { return tdNumbers_; }
    const std::optional<std::string>& custodyInfo() const { return custodyInfo_; }

  protected:
    // Overrides the hook that init runs after the outer tag and length. The argument is not read;
    // parsing works from pos_ and data_.
    void parse(const Bytes& data) override;

  private:
    // Every field starts as none and stays none when its tag never appears in the file.
    std::optional<std::string> fullName_;
    std::optional<std::string> personalNumber_;
    std::optional<std::string> dateOfBirth_;
    std::optional<std::string> placeOfBirth_;
    std::optional<std::string> address_;
    std::optional<std::string> telephone_;
    std::optional<std::string> profession_;
    std::optional<std::string> title_;
    std::optional<std::string> personalSummary_;
    std::optional<std::string> proofOfCitizenship_;
    std::optional<std::string> tdNumbers_;
    std::optional<std::string> custodyInfo_;
};

// The UTF-8 text of a value, or none when it is not valid UTF-8.
std::optional<std::string> utf8Text(const Bytes& value);

}  // namespace kyrel::nfc
