/*
 * Tests NFCPassportModel's active authentication against simulated documents and hand-built
 * signatures. Genuine RSA and ECDSA answers pass, while a flipped bit, another challenge or a
 * shortened signature fail. The RSA trailer alone selects the digest, malformed ISO/IEC 9796-2
 * blocks are refused, the ECDSA digest follows the curve when no DG14 names one, and the challenge
 * is kept even without DG15. Each test either loads a model from a simulated document or builds
 * one from a DG15 alone, then calls verifyActiveAuthentication and reads the passed flag.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/testsupport/PassportTestSupport.h"
#include "sandbox/chip/document/ActiveAuthSigner.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc {
namespace {

using simchip::AaDigest;
using simchip::AaKeyKind;
using simchip::DocumentOptions;
using simchip::SimulatedDocument;
using testing::loadModel;

// One fixed eight-byte challenge, so every test signs and checks the same value.
const Bytes kChallenge = {0x78, 0x1F, 0x3C, 0x0A, 0x91, 0x22, 0x5E, 0xD4};

SimulatedDocument documentWith(AaKeyKind key) {
    DocumentOptions options;
    options.activeAuthenticationKey = key;
    // Drops DG7, DG11 and DG12, so the documents differ only in the kind of active authentication
    // key.
    options.withDG7 = options.withDG11 = options.withDG12 = false;
    return SimulatedDocument::build(options);
}

// Signs a hand-made ISO/IEC 9796-2 block with the RSA key (raw private-key operation).
Bytes rawRsaSign(EVP_PKEY* key, const Bytes& block) {
    // An RSA private-key "decrypt" with RSA_NO_PADDING is the raw exponentiation, which turns a
    // hand-made block into a signature; OpenSSL requires the block to be exactly the key's size.
    // The context is freed before the expectation, so it is released even when a step fails.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes signature(block.size());
    std::size_t length = signature.size();
    bool ok = EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, signature.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EXPECT_TRUE(ok);
    // Shrinks the buffer to the length OpenSSL reports having written.
    signature.resize(length);
    return signature;
}

TEST(ActiveAuthentication, GenuineRsaAndEcSignaturesPass) {
    for (AaKeyKind kind : {AaKeyKind::Rsa, AaKeyKind::Ec}) {
        auto document = documentWith(kind);
        auto model = loadModel(document);
        ASSERT_TRUE(model->activeAuthenticationSupported());
        // The document's own answer to the challenge, as its chip would give it.
        Bytes signature = document.internalAuthenticate(kChallenge);

        model->verifyActiveAuthentication(kChallenge, signature);

        EXPECT_TRUE(model->activeAuthenticationPassed()) << (kind == AaKeyKind::Rsa ? "RSA" : "EC");
        // The model keeps exactly the inputs it was given, whether or not they verify.
        EXPECT_EQ(model->activeAuthenticationChallenge(), kChallenge);
        EXPECT_EQ(model->activeAuthenticationSignature(), signature);
    }
}

TEST(ActiveAuthentication, WrongSignatureOrChallengeFails) {
    for (AaKeyKind kind : {AaKeyKind::Rsa, AaKeyKind::Ec}) {
        auto document = documentWith(kind);
        auto model = loadModel(document);
        Bytes signature = document.internalAuthenticate(kChallenge);

        // Three failures in turn: bit 0x40 of the middle byte flipped, the challenge's first byte
        // changed, and the signature one byte short. For EC, the short signature already fails the
        // length check of r and s.
        Bytes flipped = signature;
        flipped[flipped.size() / 2] ^= 0x40;
        model->verifyActiveAuthentication(kChallenge, flipped);
        EXPECT_FALSE(model->activeAuthenticationPassed());

        Bytes otherChallenge = kChallenge;
        otherChallenge[0] ^= 0x01;
        model->verifyActiveAuthentication(otherChallenge, signature);
        EXPECT_FALSE(model->activeAuthenticationPassed());

        model->verifyActiveAuthentication(kChallenge, Bytes(signature.begin(), signature.end() - 1));
        EXPECT_FALSE(model->activeAuthenticationPassed());
    }
}

TEST(ActiveAuthentication, RsaTrailerSelectsTheDigest) {
    auto document = documentWith(AaKeyKind::Rsa);
    auto model = loadModel(document);
    for (AaDigest digest :
         {AaDigest::SHA1, AaDigest::SHA224, AaDigest::SHA256, AaDigest::SHA384, AaDigest::SHA512}) {
        // Every signature comes from the same key; the model has to take the digest from the
        // block's trailer, since nothing else tells it which one was used.
        Bytes signature = simchip::signRsaIso9796(document.activeAuthenticationKey.get(), kChallenge, digest);
        model->verifyActiveAuthentication(kChallenge, signature);
        EXPECT_TRUE(model->activeAuthenticationPassed()) << static_cast<int>(digest);
    }
}

// One hand-built RSA block: header byte, trailer bytes, how many bytes `digest` yields, the digest
// function, and whether verification should pass.
struct BlockCase {
    const char* name;
    std::uint8_t header;
    Bytes trailer;
    std::size_t digestLength;
    std::function<Bytes(ByteView)> digest;
    bool passes;
};

// Blocks built by hand: M1 || digest(M1 || challenge) between a header and a trailer.
TEST(ActiveAuthentication, RsaBlockChecks) {
    auto document = documentWith(AaKeyKind::Rsa);
    auto model = loadModel(document);
    EVP_PKEY* key = document.activeAuthenticationKey.get();
    // k is the key size in bytes, the block length that rawRsaSign needs.
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    auto sha1 = [](ByteView d) { return crypto::digest(crypto::DigestAlgorithm::SHA1, d); };
    auto sha256 = [](ByteView d) { return crypto::digest(crypto::DigestAlgorithm::SHA256, d); };
    auto ripemd = [](ByteView d) { return *OpenSSLUtils::digest("RIPEMD160", d); };
    // The refused cases are a hash id the verifier's table lacks, a trailer that ends neither in
    // 0xBC nor 0xCC, header 0x4A, and a RIPEMD-160 id paired with a SHA-1 digest; that last pair
    // has the same length, so only the digest comparison can reject it.
    std::vector<BlockCase> cases = {
        {"sha1 BC", 0x6A, {0xBC}, 20, sha1, true},
        {"sha256 34CC", 0x6A, {0x34, 0xCC}, 32, sha256, true},
        {"ripemd160 31CC", 0x6A, {0x31, 0xCC}, 20, ripemd, true},
        {"whirlpool id refused", 0x6A, {0x37, 0xCC}, 32, sha256, false},
        {"unknown trailer", 0x6A, {0x34, 0xBD}, 32, sha256, false},
        {"total-recovery header refused", 0x4A, {0xBC}, 20, sha1, false},
        {"ripemd160 id verified with ripemd160, not sha1", 0x6A, {0x31, 0xCC}, 20, sha1, false},
    };
    for (const auto& c : cases) {
        // M1 is sized to fill the block exactly. With k = 128, SHA-256 and the two-byte trailer,
        // it is 128 - 1 - 32 - 2 = 93 bytes of 0x5A.
        Bytes m1(k - 1 - c.digestLength - c.trailer.size(), 0x5A);
        Bytes message = m1;
        message.insert(message.end(), kChallenge.begin(), kChallenge.end());
        Bytes block{c.header};
        block.insert(block.end(), m1.begin(), m1.end());
        // The digest covers M1 followed by the challenge, as the verifier recomputes it.
        Bytes digest = c.digest(message);
        block.insert(block.end(), digest.begin(), digest.end());
        block.insert(block.end(), c.trailer.begin(), c.trailer.end());
        model->verifyActiveAuthentication(kChallenge, rawRsaSign(key, block));
        EXPECT_EQ(model->activeAuthenticationPassed(), c.passes) << c.name;
    }
}

TEST(ActiveAuthentication, EcDigestFollowsTheCurve) {
    // The model holds only a DG15 with a P-384 key and no DG14. The digest therefore falls back to
    // the curve size, 384 bits giving SHA384, and a SHA256 signature fails.
    auto key = simchip::generateKey(simchip::KeyKind::EcP384);
    auto model = std::make_unique<NFCPassportModel>();
    model->addDataGroup(DataGroupId::DG15, std::make_shared<DataGroup15>(simchip::makeDG15(key.get())));
    ASSERT_TRUE(model->activeAuthenticationSupported());

    model->verifyActiveAuthentication(kChallenge,
                                      simchip::signEcdsaPlain(key.get(), kChallenge, AaDigest::SHA384));
    EXPECT_TRUE(model->activeAuthenticationPassed());
    model->verifyActiveAuthentication(kChallenge,
                                      simchip::signEcdsaPlain(key.get(), kChallenge, AaDigest::SHA256));
    EXPECT_FALSE(model->activeAuthenticationPassed());
}

TEST(ActiveAuthentication, WithoutDG15TheChallengeIsStillKept) {
    // With no key kind the document has no DG15, so nothing can be verified.
    auto document = documentWith(AaKeyKind::None);
    auto model = loadModel(document);
    EXPECT_FALSE(model->activeAuthenticationSupported());
    model->verifyActiveAuthentication(kChallenge, Bytes{1, 2, 3});
    EXPECT_FALSE(model->activeAuthenticationPassed());
    EXPECT_EQ(model->activeAuthenticationChallenge(), kChallenge);
    EXPECT_EQ(model->activeAuthenticationSignature(), (Bytes{1, 2, 3}));
}

TEST(ActiveAuthentication, DG15Keys) {
    auto ec = simchip::generateKey(simchip::KeyKind::EcP256);
    auto rsa = simchip::generateKey(simchip::KeyKind::Rsa1024);
    DataGroup15 ecGroup(simchip::makeDG15(ec.get()));
    EXPECT_NE(ecGroup.ecdsaPublicKey(), nullptr);
    EXPECT_EQ(ecGroup.rsaPublicKey(), nullptr);
    DataGroup15 rsaGroup(simchip::makeDG15(rsa.get()));
    EXPECT_EQ(rsaGroup.ecdsaPublicKey(), nullptr);
    EXPECT_NE(rsaGroup.rsaPublicKey(), nullptr);
    // A short DG15 body that holds neither kind of key; both getters return null.
    DataGroup15 neither(Bytes{0x6F, 0x03, 0x30, 0x01, 0x00});
    EXPECT_EQ(neither.ecdsaPublicKey(), nullptr);
    EXPECT_EQ(neither.rsaPublicKey(), nullptr);
}

}  // namespace
}  // namespace kyrel::nfc
