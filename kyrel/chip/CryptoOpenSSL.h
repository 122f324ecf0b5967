#pragma once
// The one thin layer over OpenSSL 3 EVP used by the chip protocols: block
// ciphers without padding, AES-CMAC and object-identifier encoding. Everything
// above it works on byte arrays only.

#include <span>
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

/// The AES work of one secure-messaging session under its two keys: CBC without
/// padding and the ECB block of the IV under the encryption key, CMAC under the
/// MAC key. The OpenSSL contexts are made and keyed once, at construction:
/// setting up a context costs more than the cryptography of a short APDU.
/// One object serves one session, on one thread at a time. Every call returns
/// false when OpenSSL refuses (the output is then not to be used).
class AesSessionCiphers {
  public:
    /// Keys of 16, 24 or 32 bytes; ok() is false for any other length.
    AesSessionCiphers(ByteView encryptionKey, ByteView macKey);
    ~AesSessionCiphers();
    AesSessionCiphers(const AesSessionCiphers&) = delete;
    AesSessionCiphers& operator=(const AesSessionCiphers&) = delete;

    bool ok() const;
    /// AES-ECB of one 16-byte block under the encryption key.
    bool encryptBlock(const std::uint8_t* in, std::uint8_t* out);
    /// AES-CBC of whole 16-byte blocks under the encryption key; `out` has room for `in.size()` bytes.
    bool cbc(bool encrypt, const std::uint8_t* iv, ByteView in, std::uint8_t* out);
    /// The 16-byte AES-CMAC of the concatenation of `parts`, under the MAC key.
    bool cmac(std::span<const ByteView> parts, std::uint8_t* out);

  private:
    struct Contexts;
    Contexts* contexts_;
};

/// Complete DER encoding (06, length, content) of a dotted-decimal OID; empty when it does not encode.
Bytes encodeObjectIdentifier(std::string_view dottedOid);

/// The dotted form of an OID known to OpenSSL by this name; the text unchanged otherwise.
std::string dottedObjectIdentifier(const std::string& name);

/// The calling thread's OpenSSL error queue as text (empties the queue); empty text when it was empty.
std::string takeErrorQueueText();

}  // namespace kyrel::nfc::openssl
