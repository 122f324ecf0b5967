#pragma once
// Thin wrappers over OpenSSL's EVP interface. Every OpenSSL call of the base
// layer lives in Crypto.cpp.

#include <stdexcept>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::crypto {

enum class DigestAlgorithm { SHA1, SHA224, SHA256, SHA384, SHA512 };

/// Thrown when OpenSSL refuses an operation that cannot fail on valid input.
class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Bytes digest(DigestAlgorithm algorithm, ByteView data);
inline Bytes sha1(ByteView data) {
    return digest(DigestAlgorithm::SHA1, data);
}
inline Bytes sha256(ByteView data) {
    return digest(DigestAlgorithm::SHA256, data);
}

std::size_t digestLength(DigestAlgorithm algorithm);

Bytes hmac(DigestAlgorithm algorithm, ByteView key, ByteView data);

/// Cryptographically secure random bytes (throws CryptoError if the generator fails).
Bytes randomBytes(std::size_t count);

/// Constant-time comparison of equal-length buffers (false when lengths differ).
bool constantTimeEquals(ByteView a, ByteView b);

/// A random RFC 4122 version-4 UUID in upper-case text form.
std::string randomUuid();

}  // namespace kyrel::crypto
