/*
 * Computes the Signature header with OpenSSL's EVP_MAC HMAC. The HMAC algorithm is fetched once.
 * Each call makes a fresh context, keys it with the shared secret, feeds it the secret, method,
 * path and body joined by '-', and Base64-encodes the result. length gives the raw MAC size for
 * each HMACAlgo. Any OpenSSL failure throws std::runtime_error, and MacDeleter frees the context
 * on every path.
 */
#include "kyrel/net/SignDocument.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "kyrel/base/Base64.h"

namespace kyrel {

namespace {

const char* digestName(SignDocument::HMACAlgo algorithm) {
    switch (algorithm) {
        case SignDocument::HMACAlgo::MD5:
            return "MD5";
        case SignDocument::HMACAlgo::SHA1:
            return "SHA1";
        case SignDocument::HMACAlgo::SHA224:
            return "SHA224";
        case SignDocument::HMACAlgo::SHA256:
            return "SHA256";
        case SignDocument::HMACAlgo::SHA384:
            return "SHA384";
        case SignDocument::HMACAlgo::SHA512:
            return "SHA512";
    }
    // Reached only for a value outside the enum; it falls back to SHA256, the same as the default.
    return "SHA256";
}

struct MacDeleter {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

std::size_t SignDocument::length(HMACAlgo algorithm) {
    switch (algorithm) {
        case HMACAlgo::MD5:
            return 16;
        case HMACAlgo::SHA1:
            return 20;
        case HMACAlgo::SHA224:
            return 28;
        case HMACAlgo::SHA256:
            return 32;
        case HMACAlgo::SHA384:
            return 48;
        case HMACAlgo::SHA512:
            return 64;
    }
    // Like digestName, an out-of-range value falls back to SHA256's size.
    return 32;
}

std::string SignDocument::generateHMACSignature(std::string_view SharedSecret, std::string_view RequestMethod,
                                                std::string_view RequestPath, ByteView RequestBody,
                                                HMACAlgo algorithm) {
    // Static initialisation runs once even across threads. A failed fetch stays null, and every
    // later call throws.
    static EVP_MAC* const hmac =
        EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // fetched once, kept for the process
    if (hmac == nullptr) throw std::runtime_error("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(hmac));
    if (!ctx) throw std::runtime_error("HMAC context allocation failed");

    // OSSL_PARAM_construct_utf8_string takes a non-const char*, so the name is copied into a
    // writable buffer. A size of 0 makes OpenSSL take the length up to the NUL.
    char digest[16];
    std::snprintf(digest, sizeof digest, "%s", digestName(algorithm));
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is valid for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char emptyKey = 0;
    const auto* key =
        SharedSecret.empty() ? &emptyKey : reinterpret_cast<const unsigned char*>(SharedSecret.data());
    if (EVP_MAC_init(ctx.get(), key, SharedSecret.size(), params) != 1)
        throw std::runtime_error("HMAC init failed");

    auto update = [&](ByteView part) {
        // Empty parts add nothing to the MAC and are skipped, so an empty view's possibly null
        // data pointer never reaches OpenSSL.
        if (!part.empty() && EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1)
            throw std::runtime_error("HMAC update failed");
    };
    static constexpr std::uint8_t dash[] = {'-'};
    // The secret is both the key and the first part of the message. The separators are always fed,
    // so an empty body still ends the message with "-".
    update(asBytes(SharedSecret));
    update(dash);
    update(asBytes(RequestMethod));
    update(dash);
    update(asBytes(RequestPath));
    update(dash);
    update(RequestBody);

    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t outLength = 0;
    if (EVP_MAC_final(ctx.get(), out, &outLength, sizeof out) != 1)
        throw std::runtime_error("HMAC final failed");
    // The raw MAC is Base64-encoded; for example, SHA256's 32 bytes become 44 characters.
    return base64Encode(ByteView(out, outLength));
}

}  // namespace kyrel
