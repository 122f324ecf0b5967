#pragma once
// The one thin layer over OpenSSL 3 EVP used by the chip protocols: block
// ciphers without padding, AES-CMAC and object-identifier encoding. Everything
// above it works on byte arrays only.

#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc::openssl {

enum class BlockCipher { TripleDES, AES };
enum class CipherMode { CBC, ECB };

/// Status codes of `crypt` (0 is success).
enum CryptStatus : int {
    kCryptSuccess = 0,
    kCryptBadKeyLength = -4301,
    kCryptBadIV = -4302,
    kCryptNotWholeBlocks = -4303,
    kCryptRefused = -4304,
};

/// Encrypts or decrypts whole blocks, never padding. TripleDES takes a 24-byte
/// key (callers widen 16- and 8-byte keys); AES takes 16, 24 or 32 bytes.
/// The IV is ignored in ECB mode. On failure returns an empty array and sets `status`.
Bytes crypt(BlockCipher cipher, CipherMode mode, bool encrypt, ByteView key, ByteView iv, ByteView data,
            int& status);

std::size_t blockSize(BlockCipher cipher);

/// AES-CMAC (NIST SP 800-38B); empty for a key that is not 16, 24 or 32 bytes.
Bytes aesCmac(ByteView key, ByteView message);

/// Complete DER encoding (06, length, content) of a dotted-decimal OID; empty when it does not encode.
Bytes encodeObjectIdentifier(std::string_view dottedOid);

/// The calling thread's OpenSSL error queue as text (empties the queue); empty text when it was empty.
std::string takeErrorQueueText();

}  // namespace kyrel::nfc::openssl
