/*
 * Provides the card's symmetric ciphers, MACs, hashes, ISO padding, key derivation and a
 * reproducible byte stream, all on OpenSSL 3 algorithms fetched by name. The exported cipher
 * functions check key, IV and data lengths, then hand off to cipherRun, which does one EVP pass
 * with padding switched off. retailMac chains single-DES blocks through cipherRun in ECB mode, and
 * cmac uses the EVP_MAC interface. Errors come back as empty byte vectors, not exceptions.
 * deriveKey and DeterministicRandom both hash a seed with a big-endian counter appended.
 */
#include "sandbox/chip/card/CardCrypto.h"

#include <openssl/evp.h>

#include <memory>

namespace kyrel::simchip::cardcrypto {

namespace {
// Runs one whole encrypt or decrypt pass for the named algorithm. Any failed step, including an
// unknown name, gives an empty vector. Padding is off, so callers must pass whole blocks. The
// output buffer has 32 spare bytes and is trimmed to what was actually written.
Bytes cipherRun(const char* name, bool encrypt, ByteView key, ByteView iv, ByteView data) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    // Lets EVP_CipherUpdate receive a non-null input pointer even when the data is empty.
    static const unsigned char kZero = 0;
    bool ok = ctx &&
              EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt,
                                 nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n1, data.empty() ? &kZero : data.data(),
                               static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    // n1 + n2 is the number of bytes written by update and final together. With padding off this
    // equals the input length.
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// Picks the OpenSSL cipher name from the key length. Any length other than 16, 24 or 32 gives
// null, which callers treat as a bad key.
const char* aesName(std::size_t keyLength, bool cbc) {
    switch (keyLength) {
        case 16:
            return cbc ? "AES-128-CBC" : "AES-128-ECB";
        case 24:
            return cbc ? "AES-192-CBC" : "AES-192-ECB";
        case 32:
            return cbc ? "AES-256-CBC" : "AES-256-ECB";
        default:
            return nullptr;
    }
}

// Hashes in one call into a buffer sized for the largest digest, then trims to the reported
// length: 20 bytes for SHA1, 32 for SHA256.
Bytes digest(const char* name, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    EVP_MD_free(md);
    out.resize(n);
    return out;
}
}  // namespace

Bytes des3Cbc(bool encrypt, ByteView key, ByteView iv, ByteView data) {
    Bytes k(key.begin(), key.end());
    // A 16-byte two-key Ka|Kb is widened to Ka|Kb|Ka, so OpenSSL's three-key EDE3 cipher computes
    // two-key 3DES.
    if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
    if (k.size() != 24 || iv.size() != 8 || data.size() % 8) return {};
    return cipherRun("DES-EDE3-CBC", encrypt, k, iv, data);
}

Bytes aesCbc(bool encrypt, ByteView key, ByteView iv, ByteView data) {
    const char* name = aesName(key.size(), true);
    if (!name || iv.size() != 16 || data.size() % 16) return {};
    return cipherRun(name, encrypt, key, iv, data);
}

Bytes aesEcbEncrypt(ByteView key, ByteView block) {
    const char* name = aesName(key.size(), false);
    if (!name || block.size() % 16) return {};
    return cipherRun(name, true, key, {}, block);
}

Bytes retailMac(ByteView key, ByteView paddedData) {
    if (key.size() < 16 || paddedData.size() % 8) return {};
    Bytes ka(key.begin(), key.begin() + 8), kb(key.begin() + 8, key.begin() + 16);
    Bytes kaKey = ka, kbKey = kb;
    // Ka and Kb are each repeated three times. Encrypt-decrypt-encrypt under one key is a single
    // DES encryption, so EDE3 here reduces to plain DES.
    for (int i = 0; i < 2; ++i) kaKey.insert(kaKey.end(), ka.begin(), ka.end());
    for (int i = 0; i < 2; ++i) kbKey.insert(kbKey.end(), kb.begin(), kb.end());
    // CBC chain block by block under Ka (single DES as 3DES K K K).
    Bytes h(8, 0);
    for (std::size_t i = 0; i < paddedData.size(); i += 8) {
        Bytes x(paddedData.begin() + static_cast<std::ptrdiff_t>(i),
                paddedData.begin() + static_cast<std::ptrdiff_t>(i + 8));
        for (int j = 0; j < 8; ++j) x[static_cast<std::size_t>(j)] ^= h[static_cast<std::size_t>(j)];
        h = cipherRun("DES-EDE3-ECB", true, kaKey, {}, x);
    }
    // Final transformation: decrypt the last chain value under Kb, then encrypt it again under Ka.
    h = cipherRun("DES-EDE3-ECB", false, kbKey, {}, h);
    return cipherRun("DES-EDE3-ECB", true, kaKey, {}, h);
}

Bytes cmac(ByteView key, ByteView data) {
    // Only the key length is checked here. The CBC name passed as the cipher parameter tells CMAC
    // which AES size to run.
    const char* name = aesName(key.size(), true);
    if (!name) return {};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("cipher", const_cast<char*>(name), 0),
                           OSSL_PARAM_construct_end()};
    Bytes out(16);
    std::size_t n = 0;
    static const unsigned char kZero = 0;
    bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(ctx, data.empty() ? &kZero : data.data(), data.size()) == 1 &&
              EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) return {};
    out.resize(n);
    return out;
}

Bytes sha1(ByteView data) {
    return digest("SHA1", data);
}
Bytes sha256(ByteView data) {
    return digest("SHA256", data);
}

// Always appends 0x80, then zeros up to the next multiple of block. Aligned input therefore grows
// by a whole block: 8 bytes with block 8 become 16.
Bytes pad(ByteView data, std::size_t block) {
    Bytes out(data.begin(), data.end());
    out.push_back(0x80);
    while (out.size() % block) out.push_back(0);
    return out;
}

// Strips trailing zeros, then requires a 0x80 and removes it. Empty or all-zero input returns
// false and is left empty.
bool unpad(Bytes& data) {
    while (!data.empty() && data.back() == 0) data.pop_back();
    if (data.empty() || data.back() != 0x80) return false;
    data.pop_back();
    return true;
}

Bytes deriveKey(ByteView seed, KdfCipher cipher, int keyBits, std::uint32_t counter) {
    Bytes input(seed.begin(), seed.end());
    // The counter is appended as four big-endian bytes, so 1 becomes 00 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(counter >> shift));
    // A 3DES key takes the first 16 bytes of SHA-1 and repeats the first 8, giving a 24-byte
    // K1|K2|K1.
    if (cipher == KdfCipher::TripleDES) {
        Bytes d = sha1(input);
        Bytes key(d.begin(), d.begin() + 16);
        key.insert(key.end(), d.begin(), d.begin() + 8);
        return key;
    }
    // For AES, keyBits 128 truncates SHA-1's 20 bytes to 16, while 192 or 256 truncates SHA-256 to
    // 24 or 32 bytes.
    Bytes d = keyBits == 128 ? sha1(input) : sha256(input);
    d.resize(static_cast<std::size_t>(keyBits / 8));
    return d;
}

// Refills a 32-byte pool with SHA-256(seed | 8-byte big-endian counter) whenever it runs dry, and
// hands out bytes from the front. The same seed therefore gives the same stream, however the
// requests are split.
Bytes DeterministicRandom::next(std::size_t count) {
    Bytes out;
    while (out.size() < count) {
        if (pool_.empty()) {
            Bytes input(seed_.begin(), seed_.end());
            for (int shift = 56; shift >= 0; shift -= 8)
                input.push_back(static_cast<std::uint8_t>(counter_ >> shift));
            ++counter_;
            pool_ = sha256(input);
        }
        out.push_back(pool_.front());
        pool_.erase(pool_.begin());
    }
    return out;
}

}  // namespace kyrel::simchip::cardcrypto
