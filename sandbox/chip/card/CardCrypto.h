#pragma once
// The card's own cryptography, straight on OpenSSL 3 and written apart from
// the reader's code so that one mistake cannot hide in both.

#include <cstdint>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip::cardcrypto {

/// 3DES-CBC (key 16 or 24 bytes) without padding; empty on failure.
Bytes des3Cbc(bool encrypt, ByteView key, ByteView iv, ByteView data);
/// AES-CBC / AES-ECB (key 16, 24 or 32 bytes) without padding; empty on failure.
Bytes aesCbc(bool encrypt, ByteView key, ByteView iv, ByteView data);
Bytes aesEcbEncrypt(ByteView key, ByteView block);
/// ISO/IEC 9797-1 MAC algorithm 3 over data already padded to 8 bytes (key Ka|Kb, 16+ bytes).
Bytes retailMac(ByteView key, ByteView paddedData);
/// AES-CMAC.
Bytes cmac(ByteView key, ByteView data);
Bytes sha1(ByteView data);
Bytes sha256(ByteView data);

/// ISO/IEC 9797-1 padding method 2 and its removal (none when the padding is missing).
Bytes pad(ByteView data, std::size_t block);
bool unpad(Bytes& data);

/// ICAO 9303 key derivation: `keyBits` 128 (3DES, 24-byte K1K2K1 or AES-128), 192, 256 (AES).
enum class KdfCipher { TripleDES, AES };
Bytes deriveKey(ByteView seed, KdfCipher cipher, int keyBits, std::uint32_t counter);

/// Deterministic byte stream (SHA-256 in counter mode) for reproducible tests.
class DeterministicRandom {
  public:
    explicit DeterministicRandom(std::string seed) : seed_(std::move(seed)) {}
    Bytes next(std::size_t count);

  private:
    std::string seed_;
    std::uint64_t counter_ = 0;
    Bytes pool_;
};

}  // namespace kyrel::simchip::cardcrypto
