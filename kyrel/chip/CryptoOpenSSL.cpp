// The retail MAC runs on libcrypto's own DES functions (see KeyedRetailMac): deprecated as an
// interface in OpenSSL 3, they stay in the library whichever providers are loaded.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "kyrel/chip/CryptoOpenSSL.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>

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

// Tests only: failCipherStepsForTests(). Unarmed, a step costs one relaxed load.
std::atomic<int> passingSteps{0};
std::atomic<int> failingSteps{0};

bool failedForTests() {
    if (failingSteps.load(std::memory_order_relaxed) == 0) return false;
    if (passingSteps.load(std::memory_order_relaxed) > 0) {
        passingSteps.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    failingSteps.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

/// A cipher context keyed once, without padding; each run of a CBC context
/// starts from the IV it is given, keeping the key schedule.
class KeyedCipher {
  public:
    bool init(const EVP_CIPHER* cipher, const std::uint8_t* key, bool encrypt) {
        static const std::uint8_t kZeroIv[16] = {};
        ctx_.reset(EVP_CIPHER_CTX_new());
        if (ctx_ && cipher &&
            EVP_CipherInit_ex2(ctx_.get(), cipher, key, kZeroIv, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) == 1)
            return true;
        ERR_clear_error();
        ctx_.reset();
        return false;
    }

    /// Whole blocks of `in` into `out`; `iv` null continues the chain (or is ECB).
    bool run(const std::uint8_t* iv, const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
        if (!ctx_) return false;
        int written = 0;
        if ((iv &&
             (failedForTests() || EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, iv, -1, nullptr) != 1)) ||
            (length > 0 && (EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(length)) != 1 ||
                            failedForTests() || static_cast<std::size_t>(written) != length))) {
            ERR_clear_error();
            return false;
        }
        return true;
    }

    /// Sets a CBC chain back to `iv`, overwriting what the last run left in it.
    bool restart(const std::uint8_t* iv) { return run(iv, nullptr, 0, nullptr); }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx_;
};

/// AES-CMAC (NIST SP 800-38B) keyed once, as one CBC pass under the key from a zero IV over
/// the message padded to whole blocks, its last block XOR'ed with a subkey first: K1 when the
/// message ends on a whole block, K2 when it was padded with 80 00 ... (the empty message
/// included). A secure-messaging MAC input is padded to whole blocks already, so its CMAC is
/// that one pass, in place, and no more; OpenSSL's CMAC behind EVP_MAC adds a restart of a
/// context of its own and a trip through its parameter layer to every computation.
class KeyedCmac {
  public:
    KeyedCmac() = default;
    KeyedCmac(const KeyedCmac&) = delete;
    KeyedCmac& operator=(const KeyedCmac&) = delete;
    ~KeyedCmac() {
        OPENSSL_cleanse(k1_, sizeof k1_);
        OPENSSL_cleanse(k2_, sizeof k2_);
    }

    bool init(ByteView key) {
        static const std::uint8_t kZero[16] = {};
        KeyedCipher ecb;
        std::uint8_t l[16];
        if (!cbc_.init(cipherFor(BlockCipher::AES, CipherMode::CBC, key.size()), key.data(), true) ||
            !ecb.init(cipherFor(BlockCipher::AES, CipherMode::ECB, key.size()), key.data(), true) ||
            !ecb.run(nullptr, kZero, 16, l))
            return false;
        // The subkeys: L = E_K(0), K1 = L doubled in GF(2^128), K2 = K1 doubled.
        doubled(l, k1_);
        doubled(k1_, k2_);
        OPENSSL_cleanse(l, sizeof l);
        return true;
    }

    /// The 16-byte tag of `message`, of any length.
    bool compute(ByteView message, std::uint8_t* out) {
        const bool whole = !message.empty() && message.size() % 16 == 0;
        Bytes blocks(whole ? message.size() : (message.size() / 16 + 1) * 16, 0x00);
        std::copy(message.begin(), message.end(), blocks.begin());
        if (!whole) blocks[message.size()] = 0x80;
        return pass(blocks, whole ? k1_ : k2_, out, 16);
    }

    /// The first `length` bytes (at most 16) of the tag of `blocks` (whole blocks, at least one),
    /// computed in place: `blocks` is wiped afterwards, since the pass wrote its outputs there.
    bool computeInPlace(std::span<std::uint8_t> blocks, std::uint8_t* out, std::size_t length) {
        if (blocks.empty() || blocks.size() % 16 != 0) return false;
        return pass(blocks, k1_, out, length);
    }

  private:
    static void doubled(const std::uint8_t* in, std::uint8_t* out) {
        for (int i = 0; i < 15; ++i) out[i] = static_cast<std::uint8_t>(in[i] << 1 | in[i + 1] >> 7);
        out[15] = static_cast<std::uint8_t>(in[15] << 1 ^ (in[0] & 0x80 ? 0x87 : 0x00));
    }

    /// The last block XOR'ed with `subkey`, then CBC over every block in place (the subkey
    /// is encrypted over with it); the tag is the last output, of which `out` takes the first
    /// `length` bytes. Every CBC output is as secret as the full tag (secure messaging sends half
    /// of it), so none outlives the pass: `blocks` is wiped once the tag is out, and the
    /// context's chain, which ends on the tag, is set back to the zero IV it was keyed with. That
    /// reset is also where the next pass starts from, so the wipe costs no second IV set.
    bool pass(std::span<std::uint8_t> blocks, const std::uint8_t* subkey, std::uint8_t* out,
              std::size_t length) {
        static const std::uint8_t kZero[16] = {};
        std::uint8_t* last = blocks.data() + blocks.size() - 16;
        for (int i = 0; i < 16; ++i) last[i] ^= subkey[i];
        const bool ran = cbc_.run(nullptr, blocks.data(), blocks.size(), blocks.data());
        if (ran) std::memcpy(out, last, length);
        OPENSSL_cleanse(blocks.data(), blocks.size());
        // A chain that cannot be set back would start the next MAC from this one's tag: the
        // context goes instead, and every later MAC fails.
        if (!cbc_.restart(kZero)) cbc_ = KeyedCipher();
        return ran;
    }

    KeyedCipher cbc_;
    std::uint8_t k1_[16] = {};
    std::uint8_t k2_[16] = {};
};

/// The retail MAC (ISO/IEC 9797-1 MAC algorithm 3) keyed once: single DES CBC under Ka
/// over every block, then the last output decrypted under Kb and encrypted under Ka. Single
/// DES is not in OpenSSL's default provider, and 3DES Ka Ka Ka standing in for it costs three
/// DES operations a block where one does; libcrypto's DES functions take the key schedules
/// directly, with no cipher context to restart per MAC.
class KeyedRetailMac {
  public:
    KeyedRetailMac() = default;
    KeyedRetailMac(const KeyedRetailMac&) = delete;
    KeyedRetailMac& operator=(const KeyedRetailMac&) = delete;
    ~KeyedRetailMac() {
        OPENSSL_cleanse(&ka_, sizeof ka_);
        OPENSSL_cleanse(&kb_, sizeof kb_);
    }

    bool init(ByteView key) {
        if (key.size() < 16) return false;
        DES_cblock half;
        std::memcpy(half, key.data(), 8);
        DES_set_key_unchecked(&half, &ka_);
        std::memcpy(half, key.data() + 8, 8);
        DES_set_key_unchecked(&half, &kb_);
        OPENSSL_cleanse(half, sizeof half);
        keyed_ = true;
        return true;
    }

    /// The 8-byte MAC of `message`, whole blocks and at least one. Padding is the caller's
    /// (ISO/IEC 9797-1 method 2 always leaves at least one whole block): a MAC over the whole
    /// blocks of anything else would leave its tail unauthenticated and give every message
    /// under a block one and the same MAC, so such a message is refused.
    bool compute(ByteView message, std::uint8_t* out) {
        if (!keyed_ || message.empty() || message.size() % 8 != 0) return false;
        DES_cblock iv = {};
        DES_cblock h;
        // The CBC-MAC alone: DES_cbc_cksum chains the blocks without writing their outputs.
        DES_cbc_cksum(message.data(), &h, static_cast<long>(message.size()), &ka_, &iv);
        DES_ecb_encrypt(&h, &h, &kb_, DES_DECRYPT);
        DES_ecb_encrypt(&h, reinterpret_cast<DES_cblock*>(out), &ka_, DES_ENCRYPT);
        OPENSSL_cleanse(h, sizeof h);
        return true;
    }

  private:
    DES_key_schedule ka_{};
    DES_key_schedule kb_{};
    bool keyed_ = false;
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
    const bool cbc = mode == CipherMode::CBC;
    if (cbc && iv.size() < block) {
        status = kCryptBadIV;
        return {};
    }
    if (data.size() % block != 0) {
        status = kCryptNotWholeBlocks;
        return {};
    }
    KeyedCipher context;
    Bytes out(data.size());
    if (!context.init(evp, key.data(), encrypt) ||
        !context.run(cbc ? iv.data() : nullptr, data.data(), data.size(), out.data())) {
        status = kCryptRefused;
        return {};
    }
    return out;
}

Bytes aesCmac(ByteView key, ByteView message) {
    KeyedCmac cmac;
    Bytes out(16);
    if (!cmac.init(key) || !cmac.compute(message, out.data())) return {};
    return out;
}

Bytes retailMac(ByteView key, ByteView message) {
    KeyedRetailMac mac;
    Bytes out(8);
    if (!mac.init(key) || !mac.compute(message, out.data())) return {};
    return out;
}

struct SessionCiphers::Contexts {
    BlockCipher cipher = BlockCipher::AES;
    KeyedCipher ecb;  // AES: the IV of each APDU
    KeyedCipher cbcEncrypt;
    KeyedCipher cbcDecrypt;
    KeyedCmac cmac;            // AES
    KeyedRetailMac retailMac;  // TripleDES
    bool ok = false;
};

SessionCiphers::SessionCiphers(BlockCipher cipher, ByteView encryptionKey, ByteView macKey)
    : contexts_(std::make_unique<Contexts>()) {
    Contexts& c = *contexts_;
    c.cipher = cipher;
    if (cipher == BlockCipher::AES) {
        const EVP_CIPHER* cbc = cipherFor(BlockCipher::AES, CipherMode::CBC, encryptionKey.size());
        c.ok = c.ecb.init(cipherFor(BlockCipher::AES, CipherMode::ECB, encryptionKey.size()),
                          encryptionKey.data(), true) &&
               c.cbcEncrypt.init(cbc, encryptionKey.data(), true) &&
               c.cbcDecrypt.init(cbc, encryptionKey.data(), false) && c.cmac.init(macKey);
        return;
    }
    if (encryptionKey.size() != 16 && encryptionKey.size() != 24) return;
    std::uint8_t key[24];
    std::memcpy(key, encryptionKey.data(), encryptionKey.size());
    if (encryptionKey.size() == 16) std::memcpy(key + 16, encryptionKey.data(), 8);
    const EVP_CIPHER* cbc = cipherFor(BlockCipher::TripleDES, CipherMode::CBC, 24);
    c.ok =
        c.cbcEncrypt.init(cbc, key, true) && c.cbcDecrypt.init(cbc, key, false) && c.retailMac.init(macKey);
    OPENSSL_cleanse(key, sizeof key);
}

SessionCiphers::~SessionCiphers() = default;

bool SessionCiphers::ok() const {
    return contexts_->ok;
}

std::size_t SessionCiphers::blockSize() const {
    return openssl::blockSize(contexts_->cipher);
}

bool SessionCiphers::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
    return contexts_->ok && contexts_->cipher == BlockCipher::AES && contexts_->ecb.run(nullptr, in, 16, out);
}

bool SessionCiphers::cbc(bool encrypt, const std::uint8_t* iv, ByteView in, std::uint8_t* out) {
    if (!contexts_->ok || in.size() % blockSize() != 0) return false;
    if (in.empty()) return true;
    return (encrypt ? contexts_->cbcEncrypt : contexts_->cbcDecrypt).run(iv, in.data(), in.size(), out);
}

bool SessionCiphers::mac(std::span<std::uint8_t> message, std::uint8_t* out) {
    if (!contexts_->ok) return false;
    return contexts_->cipher == BlockCipher::AES ? contexts_->cmac.computeInPlace(message, out, 8)
                                                 : contexts_->retailMac.compute(message, out);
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

void failCipherStepsForTests(int passing, int failing) {
    passingSteps.store(passing, std::memory_order_relaxed);
    failingSteps.store(failing, std::memory_order_relaxed);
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
