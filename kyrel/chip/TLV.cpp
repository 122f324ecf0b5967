/*
 * Encodes BER-TLV records as tag bytes, the shortest definite length and the value, and decodes
 * them through readHeader, which both decoders use as their only bounds check. A record built from
 * child records stores the concatenation of the children's encodings as its value.
 */
#include "kyrel/chip/TLV.h"

namespace kyrel::nfc {

namespace {
// Writes the tag big-endian with no leading zero bytes: 0x7F49 gives 7F 49; the do-while makes tag
// 0 give a single 00.
Bytes tagBytes(std::uint64_t tag) {
    Bytes out;
    do {
        out.insert(out.begin(), static_cast<std::uint8_t>(tag & 0xFF));
        tag >>= 8;
    } while (tag != 0);
    return out;
}
}  // namespace

BERTLVRecord::BERTLVRecord(std::uint64_t tag, Bytes value) : tag_(tag), value_(std::move(value)) {}

// An empty list gives an empty value, encoded as tag then 00.
BERTLVRecord::BERTLVRecord(std::uint64_t tag, const std::vector<BERTLVRecord>& records) : tag_(tag) {
    for (const auto& record : records) {
        Bytes encoded = record.data();
        value_.insert(value_.end(), encoded.begin(), encoded.end());
    }
}

// 0x7F gives 7F; 200 gives 81 C8; 0x100 gives 82 01 00.
Bytes BERTLVRecord::encodeLength(std::size_t length) {
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    Bytes digits;
    for (std::size_t v = length; v != 0; v >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(v & 0xFF));
    Bytes out{static_cast<std::uint8_t>(0x80 | digits.size())};
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}

Bytes BERTLVRecord::data() const {
    Bytes out = tagBytes(tag_);
    Bytes length = encodeLength(value_.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value_.begin(), value_.end());
    return out;
}

std::optional<BERTLVRecord::Header> BERTLVRecord::readHeader(ByteView bytes) {
    std::size_t pos = 0;
    if (bytes.empty()) return std::nullopt;
    std::uint64_t tag = bytes[pos++];
    // 00 and FF are not valid first tag bytes (padding in ISO/IEC 7816-4).
    if (tag == 0x00 || tag == 0xFF) return std::nullopt;
    // All five low bits set marks a multi-byte tag, as with 7F in 7F49.
    if ((tag & 0x1F) == 0x1F) {
        // Subsequent tag bytes: bit 8 set means another byte follows. Tags of
        // more than four bytes are not used by any eMRTD structure.
        for (int count = 0;; ++count) {
            // count stops at three subsequent bytes, so a tag has at most four bytes and fits in
            // 32 bits.
            if (pos >= bytes.size() || count >= 3) return std::nullopt;
            std::uint8_t b = bytes[pos++];
            tag = (tag << 8) | b;
            if ((b & 0x80) == 0) break;
        }
    }
    if (pos >= bytes.size()) return std::nullopt;
    std::uint8_t first = bytes[pos++];
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        std::size_t count = first & 0x7F;
        // Count 0 is the indefinite form (80); counts above 4 would not fit the decoder's limit.
        if (count == 0 || count > 4 || pos + count > bytes.size())
            return std::nullopt;  // indefinite or too long
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[pos++];
    }
    // pos never exceeds bytes.size() here, so the subtraction cannot wrap.
    if (length > bytes.size() - pos) return std::nullopt;
    return Header{tag, pos, length};
}

std::optional<BERTLVRecord> BERTLVRecord::recordFromData(ByteView bytes) {
    auto header = readHeader(bytes);
    if (!header) return std::nullopt;
    auto value = bytes.subspan(header->headerLength, header->valueLength);
    return BERTLVRecord(header->tag, Bytes(value.begin(), value.end()));
}

std::optional<std::vector<BERTLVRecord>> BERTLVRecord::sequenceOfRecordsFromData(ByteView bytes) {
    std::vector<BERTLVRecord> records;
    while (!bytes.empty()) {
        auto header = readHeader(bytes);
        if (!header) return std::nullopt;
        auto value = bytes.subspan(header->headerLength, header->valueLength);
        records.emplace_back(header->tag, Bytes(value.begin(), value.end()));
        // One malformed record anywhere, including trailing bytes, makes the whole result none.
        bytes = bytes.subspan(header->headerLength + header->valueLength);
    }
    return records;
}

}  // namespace kyrel::nfc
