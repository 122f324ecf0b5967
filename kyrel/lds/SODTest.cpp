/*
 * Checks the SOD getters on four kinds of input: a security object built by the simulated
 * document, one built without certificates, hand-made SignedData that vary the signed attributes
 * and eContent, and a body that is not DER. Failures are compared by their detail text, through a
 * helper that also requires the UnableToExtractSignedDataFromPKCS7 case.
 */
#include <gtest/gtest.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/SOD.h"
#include "sandbox/chip/document/DerWriter.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc {
namespace {

using simchip::SodOptions;

std::map<int, Bytes> someGroups() {
    return {{1, simchip::makeDG1(simchip::kSpecimenMrz)}, {11, simchip::makeDG11()}};
}

// Returns "no error" when f does not throw; any exception other than OpenSSLError passes through
// to the test.
std::string extractError(const std::function<void()>& f) {
    try {
        f();
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.errorCase(), OpenSSLError::Case::UnableToExtractSignedDataFromPKCS7);
        return e.detail();
    }
    return "no error";
}

TEST(SOD, GettersOfAGenuineSod) {
    SOD sod(simchip::makeSod(someGroups(), {}, simchip::TestPki::shared()));
    EXPECT_EQ(sod.pkcs7CertificateData(), sod.body());
    EXPECT_EQ(sod.getEncapsulatedContentDigestAlgorithm(), "sha256");
    Bytes content = sod.getEncapsulatedContent();
    ASSERT_FALSE(content.empty());
    // The eContent is itself a DER SEQUENCE, hence the leading 0x30.
    EXPECT_EQ(content[0], 0x30);
    Bytes attributes = sod.getSignedAttributes();
    EXPECT_EQ(attributes[0], 0x31);
    // Ties the signed messageDigest to the SHA-256 of the exact eContent bytes that the getter
    // returns.
    EXPECT_EQ(sod.getMessageDigestFromSignedAttributes(), crypto::sha256(content));
    EXPECT_FALSE(sod.getSignature().empty());
    EXPECT_EQ(sod.getSignatureAlgorithm(), "ecdsa-with-SHA256");
    EVP_PKEY* key = sod.getPublicKey();
    ASSERT_NE(key, nullptr);
    // The second call must return the cached key, not a newly extracted one.
    EXPECT_EQ(sod.getPublicKey(), key);
}

TEST(SOD, WithoutCertificatesTheSignerInfoIsOutOfReach) {
    SodOptions options;
    options.includeCertificates = false;
    SOD sod(simchip::makeSod(someGroups(), options, simchip::TestPki::shared()));
    EXPECT_EQ(extractError([&] { sod.getPublicKey(); }), "Unable to get public key");
    EXPECT_EQ(extractError([&] { sod.getSignedAttributes(); }), "Data in invalid format");
    EXPECT_EQ(extractError([&] { sod.getMessageDigestFromSignedAttributes(); }), "Data in invalid format");
    EXPECT_EQ(extractError([&] { sod.getSignature(); }), "Data in invalid format");
    EXPECT_EQ(extractError([&] { sod.getSignatureAlgorithm(); }), "Data in invalid format");
    // The eContent path lies before the certificates field, so it still resolves when certificates
    // are left out.
    EXPECT_NO_THROW(sod.getEncapsulatedContent());
    EXPECT_EQ(sod.getEncapsulatedContentDigestAlgorithm(), "sha256");
}

// A hand-made SignedData around the given signed attributes and eContent.
Bytes handMadeSod(const Bytes& signedAttributes, const Bytes& eContent) {
    namespace der = simchip::der;
    Bytes algorithm = der::sequence({der::oid("2.16.840.1.101.3.4.2.1")});
    // The fields come in the order the getters index them: version, sid, digest algorithm, [0]
    // signed attributes at 3, signature algorithm at 4 and signature at 5.
    Bytes signerInfo =
        der::sequence({der::integer(1), der::sequence({der::sequence({}), der::integer(1)}), algorithm,
                       der::tlv(0xA0, signedAttributes), der::sequence({der::oid("1.2.840.10045.4.3.2")}),
                       der::octetString(Bytes{1})});
    // The empty [0] at field 3 keeps the SignerInfo set at field 4, where the getters look for it.
    Bytes signedData =
        der::sequence({der::integer(3), der::setOf({algorithm}),
                       der::sequence({der::oid("2.23.136.1.1.1"), der::explicitTag(0, eContent)}),
                       der::tlv(0xA0, Bytes{}), der::setOf({signerInfo})});
    // Tag 0x77 wraps the ContentInfo; the SOD's body is the ContentInfo inside it.
    return der::tlv(0x77, der::sequence({der::oid("1.2.840.113549.1.7.2"), der::explicitTag(0, signedData)}));
}

TEST(SOD, MessageDigestAttribute) {
    namespace der = simchip::der;
    auto digestAttribute = [](Bytes value) {
        return der::sequence({der::oid("1.2.840.113549.1.9.4"), der::setOf({der::octetString(value)})});
    };
    Bytes contentType =
        der::sequence({der::oid("1.2.840.113549.1.9.3"), der::setOf({der::oid("2.23.136.1.1.1")})});
    Bytes lds = der::octetString(Bytes{0x30, 0x00});

    SOD none(handMadeSod(contentType, lds));
    EXPECT_EQ(extractError([&] { none.getMessageDigestFromSignedAttributes(); }),
              "No messageDigest Returned");

    // Two messageDigest attributes surround a contentType, and the later value, 2, is expected.
    SOD two(handMadeSod(der::concat({digestAttribute({1}), contentType, digestAttribute({2})}), lds));
    EXPECT_EQ(two.getMessageDigestFromSignedAttributes(), Bytes{2});

    // An INTEGER eContent fails the OCTET STRING tag check.
    SOD notOctets(handMadeSod(contentType, der::integer(5)));
    EXPECT_EQ(extractError([&] { notOctets.getEncapsulatedContent(); }), "noDataReturned");
}

TEST(SOD, NonDerBodyFailsConstruction) {
    try {
        // The inner SEQUENCE declares five content bytes but only two follow, so parsing fails
        // inside the constructor.
        SOD sod(Bytes{0x77, 0x04, 0x30, 0x05, 0x01, 0x02});
        FAIL() << "constructed";
    } catch (const OpenSSLError& e) {
        EXPECT_EQ(e.errorCase(), OpenSSLError::Case::UnableToParseASN1);
    }
}

}  // namespace
}  // namespace kyrel::nfc
