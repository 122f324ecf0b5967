/*
 * Exercises the OpenSSLUtils certificate, CMS and signature helpers against a small PKI built at
 * run time. The PKI is an RSA root (CSCA), an RSA document signer and an EC signer, both issued by
 * the root, plus a PEM trust file that holds the root alone. The fixture builds this PKI once per
 * suite, and every TEST_F reads it through a static pointer, so no test may change it. Signatures
 * come from the local sign helper or from makeSignedData and are then checked by the OpenSSLUtils
 * verifiers under algorithm names. The fixture-free tests cover named digests, DER repair, digest
 * choice and ASN.1 dumping.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/X509Wrapper.h"
#include "kyrel/chip/testsupport/TestPki.h"

namespace kyrel::nfc {
namespace {

using namespace kyrel::testing;

// CSCA -> document signers, generated once for the whole suite.
struct Pki {
    // Members are initialised in declaration order, so each key must come before the certificate
    // that uses it, and csca must come before both issued certificates and trustFile.
    TestKey cscaKey = makeRsaKey(2048);
    // No issuer certificate is passed and the certificate is signed with its own key, which makes
    // it the self-signed root the others chain to.
    TestCert csca = makeCertificate("CSCA", cscaKey.get(), nullptr, cscaKey.get(), 1, true);
    TestKey dsKey = makeRsaKey(2048);
    // Serial 0x1234 is read back later as the hex string "1234".
    TestCert ds = makeCertificate("Document Signer", dsKey.get(), csca.get(), cscaKey.get(), 0x1234, false);
    TestKey ecKey = makeEcKey("prime256v1");
    // An EC subject key signed by the RSA CSCA key, so CertificateWrapperFields later expects an
    // RSA signature scheme (rsassaPss) together with an EC public key algorithm.
    TestCert ecDs =
        makeCertificate("EC Signer", ecKey.get(), csca.get(), cscaKey.get(), 0x0A, false, "SHA384", true);
    // The trust file holds only the root, so a chain can verify only by ending at csca.
    std::string trustFile = writePemFile("csca.pem", {csca.get()});
};

class OpenSSLUtilsPKI : public ::testing::Test {
  protected:
    // Generating the 2048-bit RSA keys is slow, so it happens once here rather than in every
    // test's SetUp.
    static void SetUpTestSuite() { pki = new Pki; }
    // The pointer is reset so that nothing can reach the freed PKI after the suite ends.
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    static Pki* pki;
};
Pki* OpenSSLUtilsPKI::pki = nullptr;

// Signs data with EVP_DigestSign under the named digest; with pss set, the RSA key uses PSS
// padding with a salt as long as the digest. The result is the raw signature: DER for ECDSA, a
// modulus-sized block for RSA.
Bytes sign(EVP_PKEY* key, const char* digest, ByteView data, bool pss = false) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to md and is released together with it by EVP_MD_CTX_free, so it is never freed
    // on its own.
    EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, key, nullptr);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    std::size_t length = 0;
    // The first call passes a null buffer and only reports the largest possible signature size.
    EVP_DigestSign(md, nullptr, &length, data.data(), data.size());
    Bytes sig(length);
    EVP_DigestSign(md, sig.data(), &length, data.data(), data.size());
    // ECDSA DER signatures can be shorter than that maximum, so the buffer is cut to the length
    // actually written.
    sig.resize(length);
    EVP_MD_CTX_free(md);
    return sig;
}

// A document signer checked against the root-only trust file should report the root as its issuer.
TEST_F(OpenSSLUtilsPKI, TrustCheckReturnsTheAnchorOfTheVerifiedChain) {
    auto ds = X509Wrapper::create(pki->ds.get());
    auto result = OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*ds, pki->trustFile);
    ASSERT_TRUE(result.succeeded()) << result.error->what();
    EXPECT_EQ(result.issuer->getSubjectName(), "CN=CSCA,O=Kyrel Test,C=UT");
}

TEST_F(OpenSSLUtilsPKI, TrustCheckFailures) {
    auto ds = X509Wrapper::create(pki->ds.get());
    kyrel::testing::LogCapture log;
    // With no readable trust file, the chain check fails and the result carries the OpenSSL error
    // code in its message.
    auto missing = OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*ds, "/nonexistent/trust.pem");
    ASSERT_FALSE(missing.succeeded());
    EXPECT_STREQ(
        missing.error->what(),
        "Unable to verify the SOD X509 certificate. Verification of certificate failed - errorCode 20");
    // The same error code must also reach the log, through the verification callback, along with
    // its depth.
    EXPECT_TRUE(log.contains("error 20 at 0 depth lookup:"));

    // A self-signed anchor checked against itself has a chain of one.
    auto csca = X509Wrapper::create(pki->csca.get());
    // Verifying the root against a store holding only itself leaves no separate issuer, so the
    // call reports the issuer as not found instead of returning the root.
    auto alone = OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*csca, pki->trustFile);
    ASSERT_FALSE(alone.succeeded());
    EXPECT_EQ(alone.error->detail(), "Unable to get issuer certificate - not found");
}

TEST_F(OpenSSLUtilsPKI, CmsVerificationReturnsTheContentForEachSignatureScheme) {
    const Bytes content = toBytes("LDS security object");
    struct Case {
        const char* digest;
        bool pss;
    };
    // One PKCS#1 v1.5 case and two PSS cases, so both RSA padding schemes are checked across
    // several digest sizes.
    for (const Case c : {Case{"SHA256", false}, Case{"SHA384", true}, Case{"SHA512", true}}) {
        SCOPED_TRACE(c.digest);
        Bytes cms = makeSignedData(content, pki->ds.get(), pki->dsKey.get(), c.digest, c.pss);
        EXPECT_EQ(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(cms), content);

        // The SignedData carries only the document signer certificate, so exactly one certificate
        // with serial "1234" comes back.
        auto certs = OpenSSLUtils::getX509CertificatesFromPKCS7(cms);
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(certs[0]->getSerialNumber(), "1234");
    }
    // An ECDSA signer must also verify and yield the same content.
    Bytes ecCms = makeSignedData(content, pki->ecDs.get(), pki->ecKey.get(), "SHA256");
    EXPECT_EQ(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(ecCms), content);

    Bytes tampered = makeSignedData(content, pki->ds.get(), pki->dsKey.get());
    // Finds the first place where the content bytes appear inside the encoding and flips one bit
    // there, which changes the signed content while keeping the DER parseable.
    auto at = std::search(tampered.begin(), tampered.end(), content.begin(), content.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 0x01;
    try {
        OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(tampered);
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.detail(), "CMS - Verification of P7 failed - unable to verify signature");
    }
    // Bytes that are not DER must throw rather than return empty content.
    EXPECT_THROW(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(toBytes("not DER")), OpenSSLError);
    EXPECT_THROW(OpenSSLUtils::getX509CertificatesFromPKCS7(toBytes("not DER")), OpenSSLError);
}

TEST_F(OpenSSLUtilsPKI, CmsVerificationNamesTheCertificateThatSigned) {
    // SignedData carrying two certificates, signed by either one: the certificate
    // set is a DER SET OF, so in one of the two the signer is not listed first.
    const Bytes content = toBytes("LDS security object");
    // Builds SignedData with two certificates: other is added first, then the signer with its key.
    // Any failing step leaves made false, and an empty result is returned.
    auto signedBy = [&](X509* signer, EVP_PKEY* key, X509* other) {
        // CMS_BINARY stops the content from being changed for text, CMS_PARTIAL lets certificates
        // and signers be added before CMS_final, and CMS_NOSMIMECAP leaves out the capabilities
        // attribute.
        const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        const bool made = cms && in && CMS_add1_cert(cms, other) == 1 &&
                          CMS_add1_signer(cms, signer, key, EVP_sha256(), flags) != nullptr &&
                          CMS_final(cms, in, nullptr, flags) == 1;
        unsigned char* der = nullptr;
        // i2d_CMS_ContentInfo allocates der itself; std::max guards the byte range against a
        // negative error return.
        const int length = made ? i2d_CMS_ContentInfo(cms, &der) : 0;
        Bytes out(der, der + std::max(length, 0));
        OPENSSL_free(der);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        return out;
    };
    struct Case {
        X509* signer;
        EVP_PKEY* key;
        X509* other;
    };
    // Set when the signer appears at index 1 in either case, which proves that at least one run
    // checks a signer that is not listed first.
    bool signerListedSecond = false;
    for (const Case c : {Case{pki->ds.get(), pki->dsKey.get(), pki->ecDs.get()},
                         Case{pki->ecDs.get(), pki->ecKey.get(), pki->ds.get()}}) {
        const auto expected = X509Wrapper::create(c.signer)->getSerialNumber();
        SCOPED_TRACE(expected.value_or(""));
        Bytes signedData = signedBy(c.signer, c.key, c.other);
        ASSERT_FALSE(signedData.empty());
        auto certs = OpenSSLUtils::getX509CertificatesFromPKCS7(signedData);
        ASSERT_EQ(certs.size(), 2u);
        signerListedSecond |= certs[1]->getSerialNumber() == expected;

        // verifyCMSSignedData must pick the signer by matching the SignerInfo, not by position in
        // the certificate set.
        CmsVerification result = OpenSSLUtils::verifyCMSSignedData(signedData);
        EXPECT_EQ(result.content, content);
        ASSERT_NE(result.signer, nullptr);
        EXPECT_EQ(result.signer->getSerialNumber(), expected);
    }
    EXPECT_TRUE(signerListedSecond);
}

// Counts the certificates in a PEM file: two in the combined file and one in the trust file.
TEST_F(OpenSSLUtilsPKI, TrustAnchorsAreCounted) {
    std::string two = writePemFile("two.pem", {pki->csca.get(), pki->ds.get()});
    EXPECT_EQ(OpenSSLUtils::countPEMCertificates(two), 2);
    EXPECT_EQ(OpenSSLUtils::countPEMCertificates(pki->trustFile), 1);
    // A missing file counts as zero instead of throwing.
    EXPECT_EQ(OpenSSLUtils::countPEMCertificates(two + ".missing"), 0);
}

// A PSS signature made with SHA-384 or SHA-512 verifies only when the algorithm name carries that
// hash.
TEST_F(OpenSSLUtilsPKI, RsaPssUsesTheHashItsParametersName) {
    const Bytes data = toBytes("signed attributes");
    for (const char* digest : {"SHA384", "SHA512"}) {
        SCOPED_TRACE(digest);
        Bytes sig = sign(pki->dsKey.get(), digest, data, true);
        const std::string name = std::string("rsassaPss-") + digest;
        EXPECT_TRUE(OpenSSLUtils::verifySignature(data, sig, pki->dsKey.get(), name));
        // Without the hash in the name the default (SHA-256) does not verify it.
        EXPECT_FALSE(OpenSSLUtils::verifySignature(data, sig, pki->dsKey.get(), "rsassaPss"));
    }
    // Plain "rsassaPss" does accept a PSS signature made with SHA-256.
    Bytes pss256 = sign(pki->dsKey.get(), "SHA256", data, true);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, pss256, pki->dsKey.get(), "rsassaPss"));
    Bytes pkcs1 = sign(pki->dsKey.get(), "SHA256", data);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, pkcs1, pki->dsKey.get(), "sha256WithRSAEncryption"));
    // The same PKCS#1 signature over different data must fail.
    EXPECT_FALSE(
        OpenSSLUtils::verifySignature(toBytes("other"), pkcs1, pki->dsKey.get(), "sha256WithRSAEncryption"));
}

// verifySignature takes DER ECDSA, and verifyECDSASignature takes the fixed-width r || s form.
TEST_F(OpenSSLUtilsPKI, EcdsaSignaturesInDerAndPlainForm) {
    const Bytes data = toBytes("challenge");
    Bytes der = sign(pki->ecKey.get(), "SHA256", data);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, der, pki->ecKey.get(), "ecdsa-with-SHA256"));

    // The same signature as plain r || s of 32 bytes each.
    const auto* p = der.data();
    // d2i_ECDSA_SIG advances p, so a separate pointer is used and der stays unchanged.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    Bytes plain(64);
    // BN_bn2binpad left-pads each value to 32 bytes, which keeps r and s at fixed offsets even
    // when a value has leading zero bytes.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), plain.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), plain.data() + 32, 32);
    ECDSA_SIG_free(sig);
    EXPECT_TRUE(OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plain, data, "ecdsa-plain-SHA256"));
    // Flipping one bit inside r must break verification.
    plain[10] ^= 0x40;
    EXPECT_FALSE(OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plain, data, "ecdsa-plain-SHA256"));
}

// Digest names must match exactly: lower-case "sha256", unsupported "MD5", an empty name and the
// partial "RIPEMD" all give no value.
TEST(OpenSSLUtilsDigest, NamedDigestsIncludingRipemd160) {
    const Bytes abc = toBytes("abc");
    // RIPEMD-160 test vector of its authors; the SHA family agrees with kyrel::crypto.
    EXPECT_EQ(OpenSSLUtils::digest("RIPEMD160", abc), fromHex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"));
    EXPECT_EQ(OpenSSLUtils::digest("SHA1", abc), crypto::digest(crypto::DigestAlgorithm::SHA1, abc));
    EXPECT_EQ(OpenSSLUtils::digest("SHA384", abc), crypto::digest(crypto::DigestAlgorithm::SHA384, abc));
    for (const char* other : {"MD5", "sha256", "", "RIPEMD"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(OpenSSLUtils::digest(other, abc).has_value());
    }
}

// RIPEMD-160 signatures, both ECDSA and RSA, verify only under RIPEMD-160 names.
TEST_F(OpenSSLUtilsPKI, Ripemd160SignaturesVerifyWithRipemd160) {
    const Bytes data = toBytes("challenge");
    // Turns a DER ECDSA signature into 64 bytes of r || s; if parsing fails, it returns 64 zero
    // bytes, which then fail verification.
    auto plainOf = [](const Bytes& der) {
        const auto* p = der.data();
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
        Bytes plain(64);
        if (sig) {
            BN_bn2binpad(ECDSA_SIG_get0_r(sig), plain.data(), 32);
            BN_bn2binpad(ECDSA_SIG_get0_s(sig), plain.data() + 32, 32);
        }
        ECDSA_SIG_free(sig);
        return plain;
    };
    Bytes ripemd = sign(pki->ecKey.get(), "RIPEMD160", data);
    Bytes sha256 = sign(pki->ecKey.get(), "SHA256", data);
    ASSERT_FALSE(ripemd.empty());
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, ripemd, pki->ecKey.get(), "ecdsa-with-RIPEMD160"));
    EXPECT_TRUE(
        OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plainOf(ripemd), data, "ecdsa-plain-RIPEMD160"));
    // The bare digest name "RIPEMD160" is also accepted as an algorithm name.
    EXPECT_TRUE(OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plainOf(ripemd), data, "RIPEMD160"));
    // A SHA-256 signature no longer passes under the RIPEMD-160 name.
    EXPECT_FALSE(
        OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plainOf(sha256), data, "ecdsa-plain-RIPEMD160"));

    Bytes rsa = sign(pki->dsKey.get(), "RIPEMD160", data);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, rsa, pki->dsKey.get(), "ripemd160WithRSA"));
    // An RSA RIPEMD-160 signature must not pass as SHA-256.
    EXPECT_FALSE(OpenSSLUtils::verifySignature(data, rsa, pki->dsKey.get(), "sha256WithRSAEncryption"));
}

// Returns the bit size of the curve order: 256 for prime256v1 and 384 for secp384r1.
TEST_F(OpenSSLUtilsPKI, EcOrderBitsFollowTheCurve) {
    EXPECT_EQ(OpenSSLUtils::ecOrderBits(pki->ecKey.get()), 256);
    TestKey p384 = makeEcKey("secp384r1");
    EXPECT_EQ(OpenSSLUtils::ecOrderBits(p384.get()), 384);
    // An RSA key or a null key gives 0 instead of an error.
    EXPECT_EQ(OpenSSLUtils::ecOrderBits(pki->dsKey.get()), 0);
    EXPECT_EQ(OpenSSLUtils::ecOrderBits(nullptr), 0);
}

// Only non-minimal INTEGER encodings change; an input already accepted, or one not shaped as a
// signature, comes back byte for byte.
TEST(OpenSSLUtilsSignatures, EcdsaRepairRemovesOnlyForbiddenLeadingZeros) {
    auto H = [](const char* hex) { return fromHex(hex).value(); };
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("30080202007f02020080")), H("300702017f02020080"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("300702017f02020080")), H("300702017f02020080"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("3004020002017f")), H("3004020002017f"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("0102")), H("0102"));
}

// Names that carry a SHA digest give that digest in lower case; plain "rsassaPss" and the
// RIPEMD-160 name both fall back to "sha256".
TEST(OpenSSLUtilsSignatures, DigestChoice) {
    EXPECT_EQ(OpenSSLUtils::digestNameFor("sha1WithRSAEncryption"), "sha1");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("ecdsa-plain-SHA384"), "sha384");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("sha512WithRSASSA-PSS"), "sha512");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("rsassaPss"), "sha256");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("ecdsa-plain-RIPEMD160"), "sha256");
}

// A raw RSA operation with the private key and no padding, undone with the public key, must return
// the full 256-byte block, its leading and trailing bytes included.
TEST_F(OpenSSLUtilsPKI, RsaRecoveryAndKeyReaders) {
    // A raw RSA block made with the private key comes back whole.
    Bytes block(256, 0x00);
    // A first byte of 0x6A keeps the top bit clear, which keeps the block below any 2048-bit
    // modulus as unpadded RSA requires.
    block[0] = 0x6A;
    block[255] = 0xBC;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pki->dsKey.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::size_t length = 256;
    Bytes signature(256);
    ASSERT_EQ(EVP_PKEY_sign(ctx, signature.data(), &length, block.data(), block.size()), 1);
    EVP_PKEY_CTX_free(ctx);

    EvpPkey rsa = OpenSSLUtils::readRSAPublicKey(publicKeyDer(pki->dsKey.get()));
    ASSERT_TRUE(rsa);
    EXPECT_EQ(OpenSSLUtils::decryptRSASignature(signature, rsa.get()), block);
    // 257 bytes is longer than the 2048-bit modulus, so the public operation fails and the error
    // detail starts with the quoted prefix.
    Bytes tooLong(257, 0x01);
    try {
        OpenSSLUtils::decryptRSASignature(tooLong, rsa.get());
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.detail().rfind("RSA_public_decrypt failed - ", 0), 0u);
    }

    const Bytes ecDer = publicKeyDer(pki->ecKey.get());
    EXPECT_TRUE(OpenSSLUtils::readECPublicKey(ecDer));
    try {
        // A DER EC public key must be refused by the RSA reader, which throws with the quoted
        // message.
        OpenSSLUtils::readRSAPublicKey(ecDer);
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_STREQ(e.what(), "Unable to read ECDSA Public key  Failed to load!");
    }
}

TEST_F(OpenSSLUtilsPKI, CertificateWrapperFields) {
    auto ds = X509Wrapper::create(pki->ds.get());
    auto ec = X509Wrapper::create(pki->ecDs.get());
    // A null certificate gives a null wrapper instead of a wrapper around nothing.
    EXPECT_EQ(X509Wrapper::create(nullptr), nullptr);
    EXPECT_EQ(ds->getSerialNumber(), "1234");
    // Serials are shown as hex without leading zeros: 0x0A becomes "A".
    EXPECT_EQ(ec->getSerialNumber(), "A");
    EXPECT_EQ(ds->getIssuerName(), "CN=CSCA,O=Kyrel Test,C=UT");
    EXPECT_EQ(ds->getSubjectName(), "CN=Document Signer,O=Kyrel Test,C=UT");
    EXPECT_EQ(ds->getFingerprint()->size(), 59u);
    EXPECT_EQ(ds->getSignatureAlgorithm(), "sha256WithRSAEncryption");
    EXPECT_EQ(ec->getSignatureAlgorithm(), "rsassaPss");
    EXPECT_EQ(ec->getPublicKeyAlgorithm(), "id-ecPublicKey");
    EXPECT_EQ(ds->certToPEM().rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_NE(ds->getNotAfterDate()->find("GMT"), std::string::npos);
    EXPECT_EQ(ds->getItemsAsDict().size(), 8u);
    // Item names are matched exactly, including case, so "valid to" maps to no item.
    EXPECT_EQ(certificateItemFromRawValue("Valid to"), CertificateItem::notAfter);
    EXPECT_EQ(certificateItemFromRawValue("valid to"), std::nullopt);
    EXPECT_EQ(rawValue(CertificateItem::fingerprint), "Certificate fingerprint");
}

// Malformed DER makes ASN1Parse throw with case UnableToParseASN1, and well-formed DER gives a
// text dump that names its INTEGER.
TEST(OpenSSLUtilsAsn1, DumpOfNonDerThrows) {
    try {
        OpenSSLUtils::ASN1Parse(fromHex("3005020101").value());
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.errorCase(), OpenSSLError::Case::UnableToParseASN1);
    }
    EXPECT_NE(OpenSSLUtils::ASN1Parse(fromHex("3003020101").value()).find("INTEGER"), std::string::npos);
}

}  // namespace
}  // namespace kyrel::nfc
