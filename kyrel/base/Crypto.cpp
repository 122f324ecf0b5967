#include "kyrel/base/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace kyrel::crypto {

namespace {
// OpenSSL is set up once, before main, without its exit-time clean-up: the library's threads
// (a queue released by its own last block, a chip read finishing) may still be using OpenSSL
// while the host exits, and a clean-up from an exit handler would free its state under them.
// Each thread's own state is still freed when that thread ends.
[[maybe_unused]] const bool openSslReady = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

const EVP_MD* md(DigestAlgorithm a) {
    switch (a) {
        case DigestAlgorithm::SHA1:
            return EVP_sha1();
        case DigestAlgorithm::SHA224:
            return EVP_sha224();
        case DigestAlgorithm::SHA256:
            return EVP_sha256();
        case DigestAlgorithm::SHA384:
            return EVP_sha384();
        case DigestAlgorithm::SHA512:
            return EVP_sha512();
    }
    throw CryptoError("unknown digest");
}
}  // namespace

std::size_t digestLength(DigestAlgorithm algorithm) {
    return static_cast<std::size_t>(EVP_MD_get_size(md(algorithm)));
}

Bytes digest(DigestAlgorithm algorithm, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md(algorithm), nullptr) != 1)
        throw CryptoError("digest failed");
    out.resize(len);
    return out;
}

Bytes hmac(DigestAlgorithm algorithm, ByteView key, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    static const std::uint8_t kEmpty = 0;
    const void* k = key.empty() ? &kEmpty : key.data();
    if (!HMAC(md(algorithm), k, static_cast<int>(key.size()), data.empty() ? &kEmpty : data.data(),
              data.size(), out.data(), &len))
        throw CryptoError("HMAC failed");
    out.resize(len);
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw CryptoError("random generator failed");
    return out;
}

bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomUuid() {
    Bytes b = randomBytes(16);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    std::string hex = toHex(b, true);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

}  // namespace kyrel::crypto
