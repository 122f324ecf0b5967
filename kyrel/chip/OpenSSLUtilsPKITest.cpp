#include <gtest/gtest.h>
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
    TestKey cscaKey = makeRsaKey(2048);
    TestCert csca = makeCertificate("CSCA", cscaKey.get(), nullptr, cscaKey.get(), 1, true);
    TestKey dsKey = makeRsaKey(2048);
    TestCert ds = makeCertificate("Document Signer", dsKey.get(), csca.get(), cscaKey.get(), 0x1234, false);
    TestKey ecKey = makeEcKey("prime256v1");
    TestCert ecDs =
        makeCertificate("EC Signer", ecKey.get(), csca.get(), cscaKey.get(), 0x0A, false, "SHA384", true);
    std::string trustFile = writePemFile("csca.pem", {csca.get()});
};

class OpenSSLUtilsPKI : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pki = new Pki; }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    static Pki* pki;
};
Pki* OpenSSLUtilsPKI::pki = nullptr;

Bytes sign(EVP_PKEY* key, const char* digest, ByteView data, bool pss = false) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, key, nullptr);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    std::size_t length = 0;
    EVP_DigestSign(md, nullptr, &length, data.data(), data.size());
    Bytes sig(length);
    EVP_DigestSign(md, sig.data(), &length, data.data(), data.size());
    sig.resize(length);
    EVP_MD_CTX_free(md);
    return sig;
}

TEST_F(OpenSSLUtilsPKI, TrustCheckReturnsTheAnchorOfTheVerifiedChain) {
    auto ds = X509Wrapper::create(pki->ds.get());
    auto result = OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*ds, pki->trustFile);
    ASSERT_TRUE(result.succeeded()) << result.error->what();
    EXPECT_EQ(result.issuer->getSubjectName(), "CN=CSCA,O=Kyrel Test,C=UT");
}

TEST_F(OpenSSLUtilsPKI, TrustCheckFailures) {
    auto ds = X509Wrapper::create(pki->ds.get());
    kyrel::testing::LogCapture log;
    auto missing = OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*ds, "/nonexistent/trust.pem");
    ASSERT_FALSE(missing.succeeded());
    EXPECT_STREQ(
        missing.error->what(),
        "Unable to verify the SOD X509 certificate. Verification of certificate failed - errorCode 20");
    EXPECT_TRUE(log.contains("error 20 at 0 depth lookup:"));

    // A self-signed anchor checked against itself has a chain of one.
    auto csca = X509Wrapper::create(pki->csca.get());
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
    for (const Case c : {Case{"SHA256", false}, Case{"SHA384", true}, Case{"SHA512", true}}) {
        SCOPED_TRACE(c.digest);
        Bytes cms = makeSignedData(content, pki->ds.get(), pki->dsKey.get(), c.digest, c.pss);
        EXPECT_EQ(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(cms), content);

        auto certs = OpenSSLUtils::getX509CertificatesFromPKCS7(cms);
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(certs[0]->getSerialNumber(), "1234");
    }
    Bytes ecCms = makeSignedData(content, pki->ecDs.get(), pki->ecKey.get(), "SHA256");
    EXPECT_EQ(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(ecCms), content);

    Bytes tampered = makeSignedData(content, pki->ds.get(), pki->dsKey.get());
    auto at = std::search(tampered.begin(), tampered.end(), content.begin(), content.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 0x01;
    try {
        OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(tampered);
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.detail(), "CMS - Verification of P7 failed - unable to verify signature");
    }
    EXPECT_THROW(OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(toBytes("not DER")), OpenSSLError);
    EXPECT_THROW(OpenSSLUtils::getX509CertificatesFromPKCS7(toBytes("not DER")), OpenSSLError);
}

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
    Bytes pss256 = sign(pki->dsKey.get(), "SHA256", data, true);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, pss256, pki->dsKey.get(), "rsassaPss"));
    Bytes pkcs1 = sign(pki->dsKey.get(), "SHA256", data);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, pkcs1, pki->dsKey.get(), "sha256WithRSAEncryption"));
    EXPECT_FALSE(
        OpenSSLUtils::verifySignature(toBytes("other"), pkcs1, pki->dsKey.get(), "sha256WithRSAEncryption"));
}

TEST_F(OpenSSLUtilsPKI, EcdsaSignaturesInDerAndPlainForm) {
    const Bytes data = toBytes("challenge");
    Bytes der = sign(pki->ecKey.get(), "SHA256", data);
    EXPECT_TRUE(OpenSSLUtils::verifySignature(data, der, pki->ecKey.get(), "ecdsa-with-SHA256"));

    // The same signature as plain r || s of 32 bytes each.
    const auto* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(sig, nullptr);
    Bytes plain(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), plain.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), plain.data() + 32, 32);
    ECDSA_SIG_free(sig);
    EXPECT_TRUE(OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plain, data, "ecdsa-plain-SHA256"));
    plain[10] ^= 0x40;
    EXPECT_FALSE(OpenSSLUtils::verifyECDSASignature(pki->ecKey.get(), plain, data, "ecdsa-plain-SHA256"));
}

TEST(OpenSSLUtilsSignatures, EcdsaRepairRemovesOnlyForbiddenLeadingZeros) {
    auto H = [](const char* hex) { return fromHex(hex).value(); };
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("30080202007f02020080")), H("300702017f02020080"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("300702017f02020080")), H("300702017f02020080"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("3004020002017f")), H("3004020002017f"));
    EXPECT_EQ(OpenSSLUtils::repairECDSASignature(H("0102")), H("0102"));
}

TEST(OpenSSLUtilsSignatures, DigestChoice) {
    EXPECT_EQ(OpenSSLUtils::digestNameFor("sha1WithRSAEncryption"), "sha1");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("ecdsa-plain-SHA384"), "sha384");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("sha512WithRSASSA-PSS"), "sha512");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("rsassaPss"), "sha256");
    EXPECT_EQ(OpenSSLUtils::digestNameFor("ecdsa-plain-RIPEMD160"), "sha256");
}

TEST_F(OpenSSLUtilsPKI, RsaRecoveryAndKeyReaders) {
    // A raw RSA block made with the private key comes back whole.
    Bytes block(256, 0x00);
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
        OpenSSLUtils::readRSAPublicKey(ecDer);
        FAIL();
    } catch (const OpenSSLError& e) {
        EXPECT_STREQ(e.what(), "Unable to read ECDSA Public key  Failed to load!");
    }
}

TEST_F(OpenSSLUtilsPKI, CertificateWrapperFields) {
    auto ds = X509Wrapper::create(pki->ds.get());
    auto ec = X509Wrapper::create(pki->ecDs.get());
    EXPECT_EQ(X509Wrapper::create(nullptr), nullptr);
    EXPECT_EQ(ds->getSerialNumber(), "1234");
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
    EXPECT_EQ(certificateItemFromRawValue("Valid to"), CertificateItem::notAfter);
    EXPECT_EQ(certificateItemFromRawValue("valid to"), std::nullopt);
    EXPECT_EQ(rawValue(CertificateItem::fingerprint), "Certificate fingerprint");
}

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
