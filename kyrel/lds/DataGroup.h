#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kyrel/base/Bytes.h"
#include "kyrel/lds/DataGroupId.h"

namespace kyrel::nfc {

// One LDS elementary file: its bytes, and the TLV reading primitives its
// parser uses. Subclasses parse in their constructor through `init`.
class DataGroup {
  public:
    virtual ~DataGroup() = default;
    DataGroup(const DataGroup&) = delete;
    DataGroup& operator=(const DataGroup&) = delete;

    virtual DataGroupId datagroupType() const { return DataGroupId::Unknown; }

    // The content after the outer tag and length, up to the end of the file.
    const Bytes& body() const { return body_; }
    // The whole file as read: outer tag, length and content.
    const Bytes& data() const { return data_; }
    std::size_t pos() const { return pos_; }

    // Digest of the whole file under "SHA1", "SHA224", "SHA256", "SHA384" or
    // "SHA512" (exact text); any other name gives an empty result.
    Bytes hash(std::string_view algorithm) const;

  protected:
    DataGroup() = default;

    // Stores the file, steps over the outer tag and length, then runs parse().
    // Each subclass constructor calls this once its own fields are set.
    void init(Bytes data);
    virtual void parse(const Bytes& data);

    // The tag at pos: two bytes when the first byte's low four bits are all set.
    int getNextTag();
    // A BER length of one to three bytes (short form, 0x81, 0x82).
    int getNextLength();
    // A length and the value after it.
    Bytes getNextValue();
    // `length` bytes from pos; throws when they run past the end of the file.
    Bytes takeValue(std::size_t length);

    void verifyTag(int tag, int expected) const;
    void verifyTag(int tag, std::initializer_list<int> oneOf) const;

    std::size_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

    Bytes body_;
    Bytes data_;
    std::size_t pos_ = 0;
};

// A file that is read and kept but not parsed (DG3 to DG6, DG8 to DG10, DG13, DG16).
class NotImplementedDG : public DataGroup {
  public:
    explicit NotImplementedDG(Bytes data) { init(std::move(data)); }
};

}  // namespace kyrel::nfc
