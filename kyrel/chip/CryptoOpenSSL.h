#pragma once
// The one thin layer over OpenSSL 3 EVP used by the chip protocols: block
// ciphers without padding, AES-CMAC and object-identifier encoding. Everything
// above it works on byte arrays only.

#include <memory>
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

/// ISO/IEC 9797-1 MAC algorithm 3 with DES (the retail MAC) under Ka ‖ Kb (the
/// first 16 bytes of `key`), zero IV, over `message` as the caller padded it: empty
/// for a key shorter than 16 bytes and for a message that is not whole 8-byte
/// blocks, the empty message included.
Bytes retailMac(ByteView key, ByteView message);

/// The cipher and MAC work of one secure-messaging session under its two keys,
/// keyed once at construction: setting up a context costs more than the
/// cryptography of a short APDU.
/// - AES (keys of 16, 24 or 32 bytes): CBC and single ECB blocks under the
///   encryption key, CMAC under the MAC key.
/// - TripleDES (keys of 16 or 24 bytes, a 16-byte key used as K1 K2 K1): CBC under
///   the encryption key, the retail MAC under the MAC key's first 16 bytes.
/// One object serves one session, on one thread at a time. Every call returns
/// false when OpenSSL refuses (the output is then not to be used).
class SessionCiphers {
  public:
    /// ok() is false for a key of another length.
    SessionCiphers(BlockCipher cipher, ByteView encryptionKey, ByteView macKey);
    ~SessionCiphers();
    SessionCiphers(const SessionCiphers&) = delete;
    SessionCiphers& operator=(const SessionCiphers&) = delete;

    bool ok() const;
    std::size_t blockSize() const;
    /// One block, ECB, under the encryption key (AES only).
    bool encryptBlock(const std::uint8_t* in, std::uint8_t* out);
    /// CBC of whole blocks under the encryption key; `out` has room for `in.size()` bytes.
    bool cbc(bool encrypt, const std::uint8_t* iv, ByteView in, std::uint8_t* out);
    /// The 8-byte MAC secure messaging sends, of `message`, whole blocks and at least one (padded
    /// by the caller): the retail MAC, or the AES-CMAC tag's first 8 bytes (the rest of the tag
    /// is written nowhere). `message` is scratch: the AES MAC is computed in place over it and
    /// then wipes it, so none of its CBC outputs stays there.
    bool mac(std::span<std::uint8_t> message, std::uint8_t* out);

  private:
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
};

/// Complete DER encoding (06, length, content) of a dotted-decimal OID; empty when it does not encode.
Bytes encodeObjectIdentifier(std::string_view dottedOid);

/// The dotted form of an OID known to OpenSSL by this name; the text unchanged otherwise.
std::string dottedObjectIdentifier(const std::string& name);

/// The calling thread's OpenSSL error queue as text (empties the queue); empty text when it was empty.
std::string takeErrorQueueText();

/// Tests only: of the cipher steps to come (each IV set and each run of blocks on a keyed
/// context), the next `passing` go through and the `failing` after them fail, as OpenSSL refusing
/// would; a failing run of blocks has written its outputs first. Process-wide: arm it with no
/// other cipher work running, and disarm it with (0, 0).
void failCipherStepsForTests(int passing, int failing);

}  // namespace kyrel::nfc::openssl
