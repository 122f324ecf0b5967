/*
 * Generates the keys, certificates and CMS SignedData that the chip tests need, in memory through
 * OpenSSL. makeCertificate signs with the issuer's key, or self-signs when no issuer is given, so
 * a CSCA is made first and then passed as the issuer of document signers. makeSignedData wraps
 * content with such a signer's certificate and key. Both throw std::runtime_error when signing
 * fails. The deleters let the TestKey and TestCert handles free what these functions return, and
 * writePemFile writes a bundle to the temporary directory.
 */
#include "kyrel/chip/testsupport/TestPki.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace kyrel::testing {

void PkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}
void X509Deleter::operator()(X509* cert) const {
    X509_free(cert);
}

TestKey makeRsaKey(int bits) {
    // EVP_RSA_gen and EVP_EC_gen return null on failure, so the returned handle may be empty.
    return TestKey(EVP_RSA_gen(static_cast<unsigned>(bits)));
}
TestKey makeEcKey(const char* curveName) {
    return TestKey(EVP_EC_gen(curveName));
}

TestCert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey, long serial, bool isCA, const char* digest, bool pss) {
    X509* cert = X509_new();
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // notBefore is set an hour in the past, so a check made right after creation finds the
    // certificate already valid; it stays valid for ten years.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365 * 10);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("UT"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kyrel Test"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer, the issuer name is the certificate's own subject name, which makes it
    // self-signed.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert, subjectKey);
    X509V3_CTX ctx;
    // The extension context uses the issuer certificate, or the certificate itself when it is
    // self-signed.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    // CA certificates get a critical CA:TRUE basicConstraints and keyCertSign/cRLSign key usage;
    // other certificates get CA:FALSE and digitalSignature only.
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                                  isCA ? "critical,CA:TRUE" : "CA:FALSE")) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage,
                                isCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature")) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // Signing goes through an EVP_MD_CTX so that pctx can be set for PSS. The digest is named by
    // text, for example "SHA256".
    EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, issuerKey, nullptr);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        // The PSS salt length equals the digest length.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    // pctx belongs to md, so freeing md and the certificate is all that is needed before throwing.
    if (X509_sign_ctx(cert, md) <= 0) {
        EVP_MD_CTX_free(md);
        X509_free(cert);
        throw std::runtime_error("test certificate not signed");
    }
    EVP_MD_CTX_free(md);
    return TestCert(cert);
}

Bytes makeSignedData(ByteView content, X509* signer, EVP_PKEY* key, const char* digest, bool pss) {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // CMS_PARTIAL keeps the structure open so the signer and the PSS parameters can be added
    // before CMS_final. CMS_BINARY leaves the content bytes unchanged, and CMS_NOSMIMECAP omits
    // the S/MIME capabilities attribute.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    CMS_SignerInfo* si =
        CMS_add1_signer(cms, signer, key, EVP_get_digestbyname(digest), flags | (pss ? CMS_KEY_PARAM : 0));
    if (pss && si) {
        EVP_PKEY_CTX* pctx = CMS_SignerInfo_get0_pkey_ctx(si);
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    // A missing signer and a failed CMS_final both free everything and throw.
    if (!si || CMS_final(cms, in, nullptr, flags) != 1) {
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        throw std::runtime_error("test SignedData not made");
    }
    unsigned char* der = nullptr;
    // Because der starts as null, i2d allocates the buffer, which is then released with
    // OPENSSL_free.
    const int length = i2d_CMS_ContentInfo(cms, &der);
    Bytes out(der, der + length);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

Bytes publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    // A negative length, meaning the encoding failed, yields an empty result.
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

std::string writePemFile(const std::string& name, const std::initializer_list<X509*>& certs) {
    // Prefixing the process id keeps parallel test processes from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
    FILE* file = std::fopen(path.c_str(), "w");
    for (X509* cert : certs) PEM_write_X509(file, cert);
    std::fclose(file);
    return path.string();
}

}  // namespace kyrel::testing
