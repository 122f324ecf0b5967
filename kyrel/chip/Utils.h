#pragma once
// Byte, TLV and hash helpers shared by the chip protocols: hex text, big-endian
// integers, one-level data objects, ASN.1 length fields, ISO/IEC 9797-1
// padding method 2, digests by name, random bytes and XOR. Pure functions;
// the few that fail throw ChipReaderError.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

/// Plain form: upper-case hex digits ("0AFF"). List form: "[0x0a, 0xff, ]".
std::string binToHexRep(ByteView bytes, bool asArray = false);
std::string binToHexRep(std::uint8_t byte);
/// Two characters per byte; an odd last character is a byte of its own
/// ("123" gives 12 03). Non-hex groups become 00 (never crashes).
Bytes hexRepToBin(std::string_view text);
Bytes hexToBin(std::uint64_t value);
Bytes intToBin(std::int64_t value, int pad = 2);

/// 0 gives 00; other values give 8 big-endian bytes, leading 00 bytes dropped with the flag.
Bytes intToBytes(std::int64_t value, bool removePadding);
inline std::int64_t binToHex(std::uint8_t byte) {
    return byte;
}
/// Big-endian value of 1 to 8 bytes (throws InvalidDataPassed outside that range).
std::uint64_t binToHex(ByteView bytes);
/// Big-endian value of 1 to 8 bytes as a signed integer (throws InvalidDataPassed beyond INT64_MAX).
std::int64_t binToInt(ByteView bytes);

/// Tag byte, shortest definite length, value.
Bytes wrapDO(std::uint8_t tag, ByteView value);
/// Value of the data object at the start of the bytes when its one-byte tag
/// matches; throws InvalidASN1Value otherwise.
Bytes unwrapDO(std::uint8_t tag, ByteView wrapped);
/// (length value, length-field size) of a BER length field (short, 81, 82);
/// throws CannotDecodeASN1Length.
std::pair<std::size_t, std::size_t> asn1Length(ByteView bytes);
/// Shortest length field for 0..65535; throws InvalidASN1Value beyond.
Bytes toAsn1Length(std::int64_t length);

/// Padding method 2 of ISO/IEC 9797-1: 80 then 00 bytes up to a multiple of blockSize.
Bytes pad(ByteView bytes, std::size_t blockSize);
/// Removes that padding when present; otherwise returns the input unchanged.
Bytes unpad(ByteView bytes);
/// The length of `bytes` without that padding (all of it when there is none).
std::size_t unpaddedLength(ByteView bytes);

Bytes calcSHA1Hash(ByteView data);
Bytes calcSHA224Hash(ByteView data);
Bytes calcSHA256Hash(ByteView data);
Bytes calcSHA384Hash(ByteView data);
Bytes calcSHA512Hash(ByteView data);
/// "sha1", "sha224", "sha256", "sha384", "sha512" in any case; throws InvalidHashAlgorithmSpecified.
Bytes calcHash(ByteView data, std::string_view hashAlgorithm);

/// Cryptographically secure random bytes.
Bytes generateRandomUInt8Array(std::size_t count);
/// a[i] ^ b[i] for every index of a; bytes of a beyond b's length are kept (b too short is not an error).
Bytes xorBytes(ByteView a, ByteView b);

}  // namespace kyrel::nfc
