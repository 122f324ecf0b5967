/*
 * Produces the chip's INTERNAL AUTHENTICATE signature over a challenge with OpenSSL. An RSA key
 * gets an ISO/IEC 9796-2 block built here and put through the raw private-key operation. An EC key
 * gets ECDSA, whose DER output is turned into fixed-width r || s. internalAuthenticate picks the
 * path by key type. evpDigest and the local helpers map the AaDigest choice to an OpenSSL digest
 * and to the trailer's hash identifier. A failure of any checked OpenSSL step throws
 * std::runtime_error through check.
 */
#include "sandbox/chip/document/ActiveAuthSigner.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace kyrel::simchip {

const EVP_MD* evpDigest(AaDigest digest) {
    switch (digest) {
        case AaDigest::SHA1:
            return EVP_sha1();
        case AaDigest::SHA224:
            return EVP_sha224();
        case AaDigest::SHA256:
            return EVP_sha256();
        case AaDigest::SHA384:
            return EVP_sha384();
        case AaDigest::SHA512:
            return EVP_sha512();
    }
    // Reached only for a value outside the enum, which falls back to SHA-256.
    return EVP_sha256();
}

namespace {

// ISO/IEC 10118-3 hash identifiers.
std::uint8_t hashIdentifier(AaDigest digest) {
    switch (digest) {
        case AaDigest::SHA1:
            return 0x33;
        case AaDigest::SHA256:
            return 0x34;
        case AaDigest::SHA512:
            return 0x35;
        case AaDigest::SHA384:
            return 0x36;
        case AaDigest::SHA224:
            return 0x38;
    }
    return 0x34;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("active authentication signer: ") + what);
}

Bytes digestOf(AaDigest digest, ByteView data) {
    // Sized for the largest digest, then shrunk to the length EVP_Digest reports.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &length, evpDigest(digest), nullptr) == 1,
          "digest");
    out.resize(length);
    return out;
}

}  // namespace

Bytes signRsaIso9796(EVP_PKEY* privateKey, ByteView challenge, AaDigest digest) {
    // k is the modulus length in bytes. Both the block and the signature take exactly k bytes.
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(privateKey));
    std::size_t hashLength = static_cast<std::size_t>(EVP_MD_get_size(evpDigest(digest)));
    std::size_t trailerLength = digest == AaDigest::SHA1 ? 1 : 2;
    // M1 must keep at least one byte after the header, hash and trailer.
    check(k > hashLength + trailerLength + 1, "key too small");
    // Sized so that 1 + |M1| + hash + trailer = k. For RSA-1024 with SHA-1 that is 128 - 1 - 20 -
    // 1 = 106 random bytes.
    Bytes m1(k - 1 - hashLength - trailerLength);
    check(RAND_bytes(m1.data(), static_cast<int>(m1.size())) == 1, "random");
    Bytes message = m1;
    message.insert(message.end(), challenge.begin(), challenge.end());
    // The hash covers M1 followed by the challenge, but only M1 goes into the block.
    Bytes hash = digestOf(digest, message);

    Bytes block{0x6A};
    block.insert(block.end(), m1.begin(), m1.end());
    block.insert(block.end(), hash.begin(), hash.end());
    if (digest == AaDigest::SHA1) {
        block.push_back(0xBC);
    } else {
        block.push_back(hashIdentifier(digest));
        block.push_back(0xCC);
    }

    // The raw private-key operation on the block.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey, nullptr);
    Bytes signature(k);
    std::size_t length = k;
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, signature.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    check(ok, "RSA private operation");
    // The result can come back shorter than k when it has leading zero bytes. It is left-padded so
    // the signature is always k bytes.
    if (length < k) signature.insert(signature.begin(), k - length, 0);
    signature.resize(k);
    return signature;
}

Bytes signEcdsaPlain(EVP_PKEY* privateKey, ByteView challenge, std::optional<AaDigest> digest) {
    int bits = EVP_PKEY_get_bits(privateKey);
    // With no digest given, the key size picks one: a 256-bit key gets SHA-256, a 384-bit key
    // SHA-384, and anything above 384 bits SHA-512.
    AaDigest chosen = digest.value_or(bits <= 224   ? AaDigest::SHA224
                                      : bits <= 256 ? AaDigest::SHA256
                                      : bits <= 384 ? AaDigest::SHA384
                                                    : AaDigest::SHA512);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    // The first EVP_DigestSign, with a null buffer, only reports the largest DER length.
    check(ctx && EVP_DigestSignInit(ctx, nullptr, evpDigest(chosen), nullptr, privateKey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length, challenge.data(), challenge.size()) == 1,
          "ECDSA init");
    Bytes der(length);
    // This call writes the DER signature and sets length to its real size, which can be below the
    // first estimate. Decoding uses that length.
    bool ok = EVP_DigestSign(ctx, der.data(), &length, challenge.data(), challenge.size()) == 1;
    EVP_MD_CTX_free(ctx);
    check(ok, "ECDSA sign");
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    check(sig != nullptr, "ECDSA decode");
    // r and s are each left-padded to the key size in bytes, e.g. 32 + 32 = 64 bytes for a 256-bit
    // key.
    std::size_t half = static_cast<std::size_t>(bits + 7) / 8;
    Bytes plain(2 * half);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), plain.data(), static_cast<int>(half));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), plain.data() + half, static_cast<int>(half));
    ECDSA_SIG_free(sig);
    return plain;
}

Bytes internalAuthenticate(EVP_PKEY* privateKey, ByteView challenge, std::optional<AaDigest> digest) {
    if (EVP_PKEY_get_base_id(privateKey) == EVP_PKEY_RSA) {
        // RSA defaults to SHA-1, which selects the single-byte BC trailer.
        return signRsaIso9796(privateKey, challenge, digest.value_or(AaDigest::SHA1));
    }
    // Any key that is not RSA goes to ECDSA.
    return signEcdsaPlain(privateKey, challenge, digest);
}

}  // namespace kyrel::simchip
