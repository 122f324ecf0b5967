/*
 * Base reading of a data group. init stores the raw bytes, skips the outer tag and its length,
 * keeps the rest as the body and calls the subclass's parse. parse then walks the value with
 * getNextTag, getNextLength and getNextValue over the shared cursor pos_, and reads past the end
 * throw ChipReaderError. hash digests the whole raw group, outer tag and length included.
 */
#include "kyrel/lds/DataGroup.h"

#include <algorithm>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {

void DataGroup::init(Bytes data) {
    data_ = std::move(data);
    // The outer tag is taken as one byte, so the cursor starts on its length. After getNextLength
    // it sits on the first inner tag, where parse begins.
    pos_ = 1;
    getNextLength();
    // min keeps the body start inside the data when the length bytes run to the end.
    body_.assign(data_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, data_.size())), data_.end());
    parse(data_);
}

void DataGroup::parse(const Bytes&) {}

int DataGroup::getNextTag() {
    if (pos_ >= data_.size()) throw ChipReaderError(ChipReaderError::Case::TagNotValid);
    int b = data_[pos_];
    // A first byte with all four low bits set starts a two-byte tag: 0x5F then 0x01 gives 0x5F01,
    // while 0x5C stays a one-byte tag.
    if ((b & 0x0F) == 0x0F) {
        if (pos_ + 1 >= data_.size()) throw ChipReaderError(ChipReaderError::Case::TagNotValid);
        int tag = b * 256 + data_[pos_ + 1];
        pos_ += 2;
        return tag;
    }
    pos_ += 1;
    return b;
}

int DataGroup::getNextLength() {
    if (pos_ >= data_.size()) throw ChipReaderError(ChipReaderError::Case::CannotDecodeASN1Length);
    // At most four bytes are handed to asn1Length, fewer near the end of the data.
    std::size_t end = std::min(data_.size(), pos_ + 4);
    auto [length, consumed] = asn1Length(ByteView(data_).subspan(pos_, end - pos_));
    pos_ += consumed;
    return static_cast<int>(length);
}

Bytes DataGroup::takeValue(std::size_t length) {
    // A length that claims more bytes than remain throws instead of reading past the data.
    if (length > remaining()) throw ChipReaderError(ChipReaderError::Case::TagNotValid);
    Bytes value(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                data_.begin() + static_cast<std::ptrdiff_t>(pos_ + length));
    pos_ += length;
    return value;
}

Bytes DataGroup::getNextValue() {
    int length = getNextLength();
    return takeValue(static_cast<std::size_t>(length));
}

void DataGroup::verifyTag(int tag, int expected) const {
    if (tag != expected) throw ChipReaderError::InvalidResponse(getName(datagroupType()), expected, tag);
}

void DataGroup::verifyTag(int tag, std::initializer_list<int> oneOf) const {
    if (std::find(oneOf.begin(), oneOf.end(), tag) != oneOf.end()) return;
    // The error reports the first allowed tag as the expected one, or 0 when the list is empty.
    throw ChipReaderError::InvalidResponse(getName(datagroupType()), oneOf.size() ? *oneOf.begin() : 0, tag);
}

Bytes DataGroup::hash(std::string_view algorithm) const {
    using crypto::DigestAlgorithm;
    if (algorithm == "SHA1") return crypto::digest(DigestAlgorithm::SHA1, data_);
    if (algorithm == "SHA224") return crypto::digest(DigestAlgorithm::SHA224, data_);
    if (algorithm == "SHA256") return crypto::digest(DigestAlgorithm::SHA256, data_);
    if (algorithm == "SHA384") return crypto::digest(DigestAlgorithm::SHA384, data_);
    if (algorithm == "SHA512") return crypto::digest(DigestAlgorithm::SHA512, data_);
    // Only these exact upper-case names are recognised; any other name, "sha256" included, yields
    // empty bytes.
    return {};
}

}  // namespace kyrel::nfc
