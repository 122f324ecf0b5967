#include "kyrel/chip/CryptoOpenSSL.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>

namespace kyrel::nfc::openssl {

namespace {

// Ciphers are fetched once and kept for the life of the process: an implicit
// fetch per call costs more than the cipher work on an APDU.
const EVP_CIPHER* fetchCipher(const char* name) {
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER* cipherFor(BlockCipher cipher, CipherMode mode, std::size_t keyLength) {
    static const EVP_CIPHER* des3Cbc = fetchCipher("DES-EDE3-CBC");
    static const EVP_CIPHER* des3Ecb = fetchCipher("DES-EDE3-ECB");
    static const EVP_CIPHER* aes128Cbc = fetchCipher("AES-128-CBC");
    static const EVP_CIPHER* aes192Cbc = fetchCipher("AES-192-CBC");
    static const EVP_CIPHER* aes256Cbc = fetchCipher("AES-256-CBC");
    static const EVP_CIPHER* aes128Ecb = fetchCipher("AES-128-ECB");
    static const EVP_CIPHER* aes192Ecb = fetchCipher("AES-192-ECB");
    static const EVP_CIPHER* aes256Ecb = fetchCipher("AES-256-ECB");
    const bool cbc = mode == CipherMode::CBC;
    if (cipher == BlockCipher::TripleDES) return keyLength == 24 ? (cbc ? des3Cbc : des3Ecb) : nullptr;
    switch (keyLength) {
        case 16:
            return cbc ? aes128Cbc : aes128Ecb;
        case 24:
            return cbc ? aes192Cbc : aes192Ecb;
        case 32:
            return cbc ? aes256Cbc : aes256Ecb;
        default:
            return nullptr;
    }
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

std::size_t blockSize(BlockCipher cipher) {
    return cipher == BlockCipher::TripleDES ? 8 : 16;
}

Bytes crypt(BlockCipher cipher, CipherMode mode, bool encrypt, ByteView key, ByteView iv, ByteView data,
            int& status) {
    status = kCryptSuccess;
    const EVP_CIPHER* evp = cipherFor(cipher, mode, key.size());
    if (!evp) {
        status = kCryptBadKeyLength;
        return {};
    }
    const std::size_t block = blockSize(cipher);
    if (mode == CipherMode::CBC && iv.size() < block) {
        status = kCryptBadIV;
        return {};
    }
    if (data.size() % block != 0) {
        status = kCryptNotWholeBlocks;
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), evp, key.data(), mode == CipherMode::CBC ? iv.data() : nullptr,
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        ERR_clear_error();
        status = kCryptRefused;
        return {};
    }
    Bytes out(data.size() + block);
    int written = 0;
    int finalWritten = 0;
    static const std::uint8_t kEmpty = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.empty() ? &kEmpty : data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1) {
        ERR_clear_error();
        status = kCryptRefused;
        return {};
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return out;
}

Bytes aesCmac(ByteView key, ByteView message) {
    const char* cipherName = nullptr;
    switch (key.size()) {
        case 16:
            cipherName = "AES-128-CBC";
            break;
        case 24:
            cipherName = "AES-192-CBC";
            break;
        case 32:
            cipherName = "AES-256-CBC";
            break;
        default:
            return {};
    }
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    if (!mac) return {};
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return {};
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipherName), 0),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(16);
    std::size_t length = 0;
    static const std::uint8_t kEmpty = 0;
    const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, message.empty() ? &kEmpty : message.data(), message.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
    EVP_MAC_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    out.resize(length);
    return out;
}

struct AesSessionCiphers::Contexts {
    EVP_CIPHER_CTX* ecb = nullptr;
    EVP_CIPHER_CTX* cbcEncrypt = nullptr;
    EVP_CIPHER_CTX* cbcDecrypt = nullptr;
    EVP_MAC_CTX* cmac = nullptr;
    bool ok = false;

    ~Contexts() {
        EVP_CIPHER_CTX_free(ecb);
        EVP_CIPHER_CTX_free(cbcEncrypt);
        EVP_CIPHER_CTX_free(cbcDecrypt);
        EVP_MAC_CTX_free(cmac);
    }
};

AesSessionCiphers::AesSessionCiphers(ByteView encryptionKey, ByteView macKey) : contexts_(new Contexts) {
    Contexts& c = *contexts_;
    const EVP_CIPHER* ecb = cipherFor(BlockCipher::AES, CipherMode::ECB, encryptionKey.size());
    const EVP_CIPHER* cbc = cipherFor(BlockCipher::AES, CipherMode::CBC, encryptionKey.size());
    const char* macCipher = macKey.size() == 16   ? "AES-128-CBC"
                            : macKey.size() == 24 ? "AES-192-CBC"
                            : macKey.size() == 32 ? "AES-256-CBC"
                                                  : nullptr;
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    if (!ecb || !cbc || !macCipher || !mac) return;
    static const std::uint8_t kZeroIv[16] = {};
    c.ecb = EVP_CIPHER_CTX_new();
    c.cbcEncrypt = EVP_CIPHER_CTX_new();
    c.cbcDecrypt = EVP_CIPHER_CTX_new();
    c.cmac = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(macCipher), 0),
        OSSL_PARAM_construct_end(),
    };
    c.ok = c.ecb && c.cbcEncrypt && c.cbcDecrypt && c.cmac &&
           EVP_CipherInit_ex2(c.ecb, ecb, encryptionKey.data(), nullptr, 1, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(c.ecb, 0) == 1 &&
           EVP_CipherInit_ex2(c.cbcEncrypt, cbc, encryptionKey.data(), kZeroIv, 1, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(c.cbcEncrypt, 0) == 1 &&
           EVP_CipherInit_ex2(c.cbcDecrypt, cbc, encryptionKey.data(), kZeroIv, 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(c.cbcDecrypt, 0) == 1 &&
           EVP_MAC_init(c.cmac, macKey.data(), macKey.size(), params) == 1;
    if (!c.ok) ERR_clear_error();
}

AesSessionCiphers::~AesSessionCiphers() {
    delete contexts_;
}

bool AesSessionCiphers::ok() const {
    return contexts_->ok;
}

bool AesSessionCiphers::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
    int written = 0;
    // ECB keeps no state between blocks: the keyed context serves every call as it is.
    if (!contexts_->ok || EVP_CipherUpdate(contexts_->ecb, out, &written, in, 16) != 1 || written != 16) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool AesSessionCiphers::cbc(bool encrypt, const std::uint8_t* iv, ByteView in, std::uint8_t* out) {
    if (!contexts_->ok || in.size() % 16 != 0) return false;
    if (in.empty()) return true;
    EVP_CIPHER_CTX* ctx = encrypt ? contexts_->cbcEncrypt : contexts_->cbcDecrypt;
    int written = 0;
    // A new IV on the keyed context: the key schedule is kept.
    if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr) != 1 ||
        EVP_CipherUpdate(ctx, out, &written, in.data(), static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(written) != in.size()) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool AesSessionCiphers::cmac(std::span<const ByteView> parts, std::uint8_t* out) {
    if (!contexts_->ok) return false;
    std::size_t length = 0;
    // Initialising without a key restarts the MAC under the key already set.
    bool ok = EVP_MAC_init(contexts_->cmac, nullptr, 0, nullptr) == 1;
    for (ByteView part : parts)
        if (ok && !part.empty()) ok = EVP_MAC_update(contexts_->cmac, part.data(), part.size()) == 1;
    ok = ok && EVP_MAC_final(contexts_->cmac, out, &length, 16) == 1 && length == 16;
    if (!ok) ERR_clear_error();
    return ok;
}

Bytes encodeObjectIdentifier(std::string_view dottedOid) {
    if (dottedOid.empty()) return {};
    std::string text(dottedOid);
    ASN1_OBJECT* object = OBJ_txt2obj(text.c_str(), 1);
    if (!object) {
        ERR_clear_error();
        return {};
    }
    Bytes out;
    int length = i2d_ASN1_OBJECT(object, nullptr);
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        unsigned char* p = out.data();
        if (i2d_ASN1_OBJECT(object, &p) != length) out.clear();
    }
    ASN1_OBJECT_free(object);
    return out;
}

std::string dottedObjectIdentifier(const std::string& name) {
    ASN1_OBJECT* object = OBJ_txt2obj(name.c_str(), 0);
    if (!object) {
        ERR_clear_error();
        return name;
    }
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    ASN1_OBJECT_free(object);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return name;
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string takeErrorQueueText() {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return "Unknown";
    ERR_print_errors(bio);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text =
        length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
    BIO_free(bio);
    return text;
}

}  // namespace kyrel::nfc::openssl
