/*
 * Implements the chip helpers: hex text conversion, big-endian integer packing, one-level BER data
 * objects built on BERTLVRecord, ASN.1 length fields, padding method 2, named digests through the
 * crypto layer, random bytes and XOR. No function keeps state. Failures are reported by throwing
 * ChipReaderError with a Case or a message.
 */
#include "kyrel/chip/Utils.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/TLV.h"

namespace kyrel::nfc {

using C = ChipReaderError::Case;

std::string binToHexRep(ByteView bytes, bool asArray) {
    static const char* kUpper = "0123456789ABCDEF";
    static const char* kLower = "0123456789abcdef";
    std::string out;
    if (asArray) {
        // Reserves 6 characters per byte, for "0x", two digits and ", ", plus the two brackets.
        out.reserve(2 + bytes.size() * 6);
        out += '[';
        for (std::uint8_t b : bytes) {
            out += "0x";
            out += kLower[b >> 4];
            out += kLower[b & 0x0F];
            out += ", ";
        }
        out += ']';
        return out;
    }
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kUpper[b >> 4];
        out += kUpper[b & 0x0F];
    }
    return out;
}

std::string binToHexRep(std::uint8_t byte) {
    std::uint8_t one[1] = {byte};
    return binToHexRep(ByteView(one, 1));
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Works on groups of two characters. A group with any non-hex character still consumes its
// characters and yields 00, so "zz1" gives 00 01 and later groups stay aligned.
Bytes hexRepToBin(std::string_view text) {
    Bytes out;
    out.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        bool valid = true;
        for (std::size_t j = i; j < i + 2 && j < text.size(); ++j) {
            int d = hexDigit(text[j]);
            if (d < 0) valid = false;
            value = value * 16 + (d < 0 ? 0 : d);
        }
        out.push_back(valid ? static_cast<std::uint8_t>(value) : 0);
    }
    return out;
}

// %llx writes no leading zero, so an odd digit count splits as hexRepToBin does: 0x123 gives "123"
// and then 12 03, not 01 23; 0 gives 00.
Bytes hexToBin(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return hexRepToBin(buffer);
}

// Any pad other than 2 uses four digits, and a negative value prints as its 64-bit
// two's-complement pattern of 16 digits.
Bytes intToBin(std::int64_t value, int pad) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pad == 2 ? "%02llx" : "%04llx",
                  static_cast<unsigned long long>(value));
    return hexRepToBin(buffer);
}

// Negative values keep their two's-complement bytes, so -1 stays eight FF bytes even with
// removePadding, which strips only 00 bytes.
Bytes intToBytes(std::int64_t value, bool removePadding) {
    if (value == 0) return {0x00};
    Bytes out(8);
    auto u = static_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u & 0xFF);
        u >>= 8;
    }
    if (removePadding) {
        std::size_t first = 0;
        while (first < out.size() - 1 && out[first] == 0) ++first;
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
    }
    return out;
}

std::uint64_t binToHex(ByteView bytes) {
    // A uint64_t holds at most 8 bytes, so an empty input and an input longer than 8 bytes are
    // rejected.
    if (bytes.empty() || bytes.size() > 8)
        throw ChipReaderError::InvalidDataPassed("a big-endian value takes 1 to 8 bytes");
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

std::int64_t binToInt(ByteView bytes) {
    std::uint64_t value = binToHex(bytes);
    // Eight bytes with the top bit set exceed INT64_MAX and are rejected rather than read as
    // negative.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ChipReaderError::InvalidDataPassed("value does not fit a signed 64-bit integer");
    return static_cast<std::int64_t>(value);
}

Bytes wrapDO(std::uint8_t tag, ByteView value) {
    return BERTLVRecord(tag, Bytes(value.begin(), value.end())).data();
}

Bytes unwrapDO(std::uint8_t tag, ByteView wrapped) {
    auto record = BERTLVRecord::recordFromData(wrapped);
    // Only the first object is read, and bytes after it are not checked.
    if (!record || record->tag() != tag) throw ChipReaderError(C::InvalidASN1Value);
    return record->value();
}

std::pair<std::size_t, std::size_t> asn1Length(ByteView bytes) {
    if (bytes.empty()) throw ChipReaderError(C::CannotDecodeASN1Length);
    std::uint8_t b0 = bytes[0];
    // A first byte below 0x80 is the length itself, while 81 and 82 take one or two following
    // bytes. 80, 83 and longer forms, and a form cut short, all fall through to the throw.
    if (b0 < 0x80) return {b0, 1};
    if (b0 == 0x81 && bytes.size() >= 2) return {bytes[1], 2};
    if (b0 == 0x82 && bytes.size() >= 3) return {static_cast<std::size_t>(bytes[1]) * 256 + bytes[2], 3};
    throw ChipReaderError(C::CannotDecodeASN1Length);
}

Bytes toAsn1Length(std::int64_t length) {
    if (length < 0 || length > 0xFFFF) throw ChipReaderError(C::InvalidASN1Value);
    // For example, 200 is at least 0x80 and no more than 0xFF, so it is written 81 C8.
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    if (length <= 0xFF) return {0x81, static_cast<std::uint8_t>(length)};
    return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
}

Bytes pad(ByteView bytes, std::size_t blockSize) {
    if (blockSize == 0) blockSize = 1;
    Bytes out(bytes.begin(), bytes.end());
    // 80 is added even when the input already fills whole blocks, so 8 bytes with block size 8
    // become 16. A blockSize of 0 is taken as 1 and yields just the 80.
    out.push_back(0x80);
    while (out.size() % blockSize != 0) out.push_back(0x00);
    return out;
}

std::size_t unpaddedLength(ByteView bytes) {
    std::size_t i = bytes.size();
    while (i > 0 && bytes[i - 1] == 0x00) --i;
    return i > 0 && bytes[i - 1] == 0x80 ? i - 1 : bytes.size();
}

Bytes unpad(ByteView bytes) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(unpaddedLength(bytes)));
}

Bytes calcSHA1Hash(ByteView data) {
    return crypto::digest(crypto::DigestAlgorithm::SHA1, data);
}
Bytes calcSHA224Hash(ByteView data) {
    return crypto::digest(crypto::DigestAlgorithm::SHA224, data);
}
Bytes calcSHA256Hash(ByteView data) {
    return crypto::digest(crypto::DigestAlgorithm::SHA256, data);
}
Bytes calcSHA384Hash(ByteView data) {
    return crypto::digest(crypto::DigestAlgorithm::SHA384, data);
}
Bytes calcSHA512Hash(ByteView data) {
    return crypto::digest(crypto::DigestAlgorithm::SHA512, data);
}

Bytes calcHash(ByteView data, std::string_view hashAlgorithm) {
    std::string name(hashAlgorithm);
    // Lower-cases the name so that "SHA256" and "Sha384" match; other spellings such as "sha-256"
    // throw.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "sha1") return calcSHA1Hash(data);
    if (name == "sha224") return calcSHA224Hash(data);
    if (name == "sha256") return calcSHA256Hash(data);
    if (name == "sha384") return calcSHA384Hash(data);
    if (name == "sha512") return calcSHA512Hash(data);
    throw ChipReaderError(C::InvalidHashAlgorithmSpecified);
}

Bytes generateRandomUInt8Array(std::size_t count) {
    return crypto::randomBytes(count);
}

Bytes xorBytes(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    // The result has the length of a, and only indices present in both inputs are XORed.
    for (std::size_t i = 0; i < out.size() && i < b.size(); ++i) out[i] ^= b[i];
    return out;
}

}  // namespace kyrel::nfc
