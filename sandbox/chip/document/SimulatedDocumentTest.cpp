// Checks of the simulated document made with OpenSSL and OpenCV alone, apart
// from the SDK's own parsers.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <opencv2/imgcodecs.hpp>

#include "sandbox/chip/document/ActiveAuthSigner.h"
#include "sandbox/chip/document/DerWriter.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::simchip {
namespace {

// The SOD's ContentInfo verified by OpenSSL's CMS layer against the trust anchors.
bool cmsVerifies(const SimulatedDocument& document, Bytes* content = nullptr) {
    // EF.SOD is a one-byte tag followed by a BER length. The short form takes one byte; the long
    // form 0x8N is followed by N length bytes. So sod[1] = 0x82 gives a 4-byte header, after which
    // the ContentInfo starts.
    const Bytes& sod = *document.file(documentFile::kSod);
    std::size_t header = sod[1] < 0x80 ? 2 : 2 + (sod[1] & 0x7F);
    const unsigned char* p = sod.data() + header;
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sod.size() - header));
    if (!cms) return false;
    // The store holds only the first certificate in trustAnchorsPem, the CSCA, so the signer
    // certificate must chain to it.
    X509_STORE* store = X509_STORE_new();
    BIO* pem =
        BIO_new_mem_buf(document.trustAnchorsPem.data(), static_cast<int>(document.trustAnchorsPem.size()));
    X509* anchor = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(store, anchor);
    BIO* out = BIO_new(BIO_s_mem());
    // No certificates are passed in, so CMS_verify must find the signer certificate inside the
    // SignedData; that is why the no-certificates variant fails. Flags 0 keep both chain and
    // signature checks, and the encapsulated LDSSecurityObject is written to out.
    bool ok = CMS_verify(cms, nullptr, store, nullptr, out, 0) == 1;
    if (ok && content) {
        char* data = nullptr;
        long n = BIO_get_mem_data(out, &data);
        content->assign(data, data + n);
    }
    BIO_free(out);
    X509_free(anchor);
    BIO_free(pem);
    X509_STORE_free(store);
    CMS_ContentInfo_free(cms);
    // Failed verifications leave entries on OpenSSL's per-thread error queue; clearing it keeps
    // them from showing up in later checks.
    ERR_clear_error();
    return ok;
}

// 128 takes a leading zero so its top bit does not read as a sign. unsignedInteger drops redundant
// leading zeros. setOf sorts its members, so the 0x01 element comes out first though given second.
TEST(DerWriter, Encodings) {
    EXPECT_EQ(der::length(0x7F), Bytes{0x7F});
    EXPECT_EQ(der::length(0x80), (Bytes{0x81, 0x80}));
    EXPECT_EQ(der::length(0x1234), (Bytes{0x82, 0x12, 0x34}));
    EXPECT_EQ(der::tlv(0x5F1F, Bytes{0x41}), (Bytes{0x5F, 0x1F, 0x01, 0x41}));
    EXPECT_EQ(der::integer(0), (Bytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(der::integer(128), (Bytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(der::integer(-1), (Bytes{0x02, 0x01, 0xFF}));
    EXPECT_EQ(der::unsignedInteger(Bytes{0x00, 0x00, 0x7F}), (Bytes{0x02, 0x01, 0x7F}));
    EXPECT_EQ(der::oid("1.2.840.113549.1.7.2"),
              (Bytes{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}));
    EXPECT_EQ(der::setOf({Bytes{0x04, 0x01, 0x02}, Bytes{0x04, 0x01, 0x01}}),
              (Bytes{0x31, 0x06, 0x04, 0x01, 0x01, 0x04, 0x01, 0x02}));
}

TEST(SimulatedDocument, GenuineSodVerifiesWithOpenSSL) {
    auto document = SimulatedDocument::build();
    EXPECT_EQ(document.mrz.size(), 88u);
    for (std::uint16_t f :
         {documentFile::kCom, documentFile::kSod, documentFile::dataGroup(1), documentFile::dataGroup(2),
          documentFile::dataGroup(7), documentFile::dataGroup(11), documentFile::dataGroup(12),
          documentFile::dataGroup(15)}) {
        EXPECT_NE(document.file(f), nullptr) << f;
    }
    // DG14 exists only when DocumentOptions::dg14 is set.
    EXPECT_EQ(document.file(documentFile::dataGroup(14)), nullptr);
    Bytes content;
    ASSERT_TRUE(cmsVerifies(document, &content));
    // The LDSSecurityObject lists the SHA-256 of DG1's whole file.
    Bytes dg1Hash(32);
    unsigned int n = 0;
    EVP_Digest(document.dataGroup(1).data(), document.dataGroup(1).size(), dg1Hash.data(), &n, EVP_sha256(),
               nullptr);
    // The hash must appear among the verified content bytes; it is taken over the whole DG1 file,
    // tag and length included.
    EXPECT_NE(std::search(content.begin(), content.end(), dg1Hash.begin(), dg1Hash.end()), content.end());
}

TEST(SimulatedDocument, BrokenSodVariantsDoNotVerify) {
    DocumentOptions noCertificates;
    noCertificates.sod.includeCertificates = false;
    DocumentOptions corrupt;
    corrupt.sod.corruptSignature = true;
    DocumentOptions rogue;
    rogue.sod.rogueSigner = true;
    // Each variant breaks a different check: no embedded signer certificate, a flipped signature
    // bit, and a self-signed signer that does not chain to the CSCA.
    for (const auto& options : {noCertificates, corrupt, rogue}) {
        EXPECT_FALSE(cmsVerifies(SimulatedDocument::build(options)));
    }
}

TEST(SimulatedDocument, SecurityInfoFilesAreIncluded) {
    DocumentOptions options;
    // DG14 is a minimal whole file with an empty SET; the SOD must still verify with its hash
    // added.
    options.dg14 = Bytes{0x6E, 0x02, 0x31, 0x00};
    options.cardAccess = Bytes{0x31, 0x00};
    auto document = SimulatedDocument::build(options);
    EXPECT_EQ(document.dataGroup(14), *options.dg14);
    EXPECT_EQ(*document.file(documentFile::kCardAccess), *options.cardAccess);
    const Bytes& com = *document.file(documentFile::kCom);
    // Looks for the byte 0x6E anywhere in EF.COM as evidence that DG14's tag was listed.
    EXPECT_NE(std::find(com.begin(), com.end(), 0x6E), com.end());
    EXPECT_TRUE(cmsVerifies(document));
}

TEST(SimulatedDocument, FaceImagesDecode) {
    for (FaceFormat format : {FaceFormat::Jpeg, FaceFormat::JpegExif, FaceFormat::Jpeg2000}) {
        Bytes image = syntheticFace(format);
        // OpenCV must decode all three formats to the fixed face size.
        cv::Mat decoded = cv::imdecode(image, cv::IMREAD_COLOR);
        EXPECT_EQ(decoded.cols, kFaceWidth);
        EXPECT_EQ(decoded.rows, kFaceHeight);
    }
    Bytes exif = syntheticFace(FaceFormat::JpegExif);
    // The Exif variant must begin with the JPEG start-of-image marker followed directly by an APP1
    // segment.
    EXPECT_EQ(Bytes(exif.begin(), exif.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
}

TEST(ActiveAuthSigner, RsaBlockRecoversWithThePublicKey) {
    auto key = generateKey(KeyKind::Rsa1024);
    Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes signature = internalAuthenticate(key.get(), challenge);
    // A 1024-bit key gives 128-byte signatures.
    ASSERT_EQ(signature.size(), 128u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    Bytes block(128);
    std::size_t length = block.size();
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    // With no padding, verify-recover returns the raw block, which is then checked by its own
    // first and last bytes.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx, block.data(), &length, signature.data(), signature.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(block.front(), 0x6A);
    EXPECT_EQ(block.back(), 0xBC);
}

TEST(ActiveAuthSigner, EcdsaPlainSignatureVerifies) {
    auto key = generateKey(KeyKind::EcP256);
    Bytes challenge = {8, 7, 6, 5, 4, 3, 2, 1};
    Bytes plain = internalAuthenticate(key.get(), challenge);
    // Plain P-256 signatures are r and s as 32 bytes each. They are rebuilt into a DER
    // ECDSA-Sig-Value because EVP_DigestVerify takes that form, with SHA-256 over the challenge.
    ASSERT_EQ(plain.size(), 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(plain.data(), 32, nullptr), BN_bin2bn(plain.data() + 32, 32, nullptr));
    unsigned char* derSig = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &derSig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
    EXPECT_EQ(EVP_DigestVerify(ctx, derSig, static_cast<std::size_t>(derLength), challenge.data(),
                               challenge.size()),
              1);
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(derSig);
    ECDSA_SIG_free(sig);
}

}  // namespace
}  // namespace kyrel::simchip
