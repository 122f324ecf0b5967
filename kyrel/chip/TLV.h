#pragma once
// BER-TLV records (ISO/IEC 7816-4 data objects, X.690 definite lengths): built
// from a tag and a value or from child records, and read back from bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

class BERTLVRecord {
  public:
    /// `tag` is the tag's bytes read as a big-endian number: 0x7C, 0x7F49, ...
    BERTLVRecord(std::uint64_t tag, Bytes value);
    BERTLVRecord(std::uint64_t tag, const std::vector<BERTLVRecord>& records);

    /// The first complete record at the start of `bytes` (bytes after it are
    /// ignored), or none when the bytes do not begin with a valid record.
    static std::optional<BERTLVRecord> recordFromData(ByteView bytes);
    /// Every record of `bytes`, or none unless the bytes are a whole sequence of records.
    static std::optional<std::vector<BERTLVRecord>> sequenceOfRecordsFromData(ByteView bytes);

    std::uint64_t tag() const { return tag_; }
    const Bytes& value() const { return value_; }
    /// The record's own encoding: tag, shortest definite length, value.
    Bytes data() const;

    /// Encodes a definite length in its shortest form (00..7F, 81 xx, 82 xx xx, 83 .., 84 ..).
    static Bytes encodeLength(std::size_t length);

    struct Header {
        std::uint64_t tag = 0;
        std::size_t headerLength = 0;  ///< tag and length bytes
        std::size_t valueLength = 0;
    };
    /// Reads the tag and length at the start of `bytes`; none when they are
    /// malformed or the value would run past the end.
    static std::optional<Header> readHeader(ByteView bytes);

  private:
    std::uint64_t tag_;
    Bytes value_;
};

}  // namespace kyrel::nfc
