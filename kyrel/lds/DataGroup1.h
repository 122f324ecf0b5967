#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// The three MRZ layouts.
enum class DocTypeEnum { TD1, TD2, OTHER };
std::string rawValue(DocTypeEnum type);
std::optional<DocTypeEnum> docTypeFromRawValue(std::string_view text);

// DG1: the MRZ as stored on the chip, split into its data elements keyed by
// their tags as upper-case hexadecimal text ("5A", "5F1F", ...).
class DataGroup1 : public DataGroup {
  public:
    explicit DataGroup1(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG1; }

    const std::map<std::string, std::string>& elements() const { return elements_; }

  protected:
    void parse(const Bytes& data) override;

  private:
    void parseTd1(const Bytes& mrz);
    void parseTd2(const Bytes& mrz);
    void parseOther(const Bytes& mrz);
    void set(const std::string& key, const Bytes& mrz, std::size_t from, std::size_t to);

    std::map<std::string, std::string> elements_;
};

}  // namespace kyrel::nfc
