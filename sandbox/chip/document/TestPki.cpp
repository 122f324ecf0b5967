/*
 * Creates test keys and X.509 certificates with OpenSSL. generateKey makes EVP keys, and
 * issueCertificate fills in and signs a certificate, self-signed when no issuer is given.
 * TestPki::create chains an EC P-384 CSCA to one document signer, and TestPki::shared keeps one
 * such PKI for the process. Certificates are exported as DER for the SOD and as PEM for the
 * trust-anchor file, and failures throw std::runtime_error.
 */
#include "sandbox/chip/document/TestPki.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kyrel::simchip {

namespace {
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("simulated PKI: ") + what);
}

// The context names issuer and subject so that values such as "hash" and "keyid:always" can be
// computed from their keys; the extension is built from its config text and appended at the end.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}
}  // namespace

// Each KeyKind maps to one EVP_PKEY_Q_keygen call; the handle frees the key with EVP_PKEY_free
// when its last copy goes.
KeyHandle generateKey(KeyKind kind) {
    EVP_PKEY* key = nullptr;
    switch (kind) {
        case KeyKind::Rsa1024:
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
            break;
        case KeyKind::Rsa2048:
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
            break;
        case KeyKind::EcP256:
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            break;
        case KeyKind::EcP384:
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
            break;
    }
    check(key != nullptr, "key generation");
    return KeyHandle(key, EVP_PKEY_free);
}

CertificateHandle issueCertificate(EVP_PKEY* subjectKey, const std::string& commonName,
                                   bool certificateAuthority, X509* issuer, EVP_PKEY* issuerKey,
                                   long serial) {
    CertificateHandle cert(X509_new(), X509_free);
    check(cert != nullptr, "certificate");
    // Version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    check(ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20200101000000Z") == 1, "notBefore");
    check(ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "20991231235959Z") == 1, "notAfter");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("UT"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kyrel Test"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer and is later signed with its own key.
    X509* issuerCert = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    // The public key must be set before the subject key identifier extension, which is hashed from
    // it.
    X509_set_pubkey(cert.get(), subjectKey);
    addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // A CA gets basicConstraints with pathlen 0, so it can sign only end-entity certificates.
    // Others get an authority key identifier from the issuer's subject key identifier; for a
    // self-signed leaf, that issuer is the certificate itself, whose identifier was just added.
    if (certificateAuthority) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
    }
    // Always signed with SHA-256 whatever the key type; with no issuerKey, the subject key signs.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "signing");
    return cert;
}

// Copies OpenSSL's allocated DER into a vector and frees the original.
Bytes certificateDer(X509* certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    check(length > 0, "certificate encoding");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Writes PEM into a memory BIO and copies it out before the BIO is freed.
std::string certificatePem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio && PEM_write_bio_X509(bio, certificate) == 1, "PEM encoding");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string TestPki::trustAnchorsPem() const {
    return certificatePem(cscaCertificate.get());
}

// The CSCA is always EC P-384 with serial 1. The document signer's key kind comes from the caller,
// and its certificate gets serial 2 and is signed by the CSCA.
TestPki TestPki::create(KeyKind documentSignerKind) {
    TestPki pki;
    pki.cscaKey = generateKey(KeyKind::EcP384);
    pki.cscaCertificate = issueCertificate(pki.cscaKey.get(), "Kyrel Test CSCA", true, nullptr, nullptr, 1);
    pki.documentSignerKey = generateKey(documentSignerKind);
    pki.documentSignerCertificate =
        issueCertificate(pki.documentSignerKey.get(), "Kyrel Test Document Signer", false,
                         pki.cscaCertificate.get(), pki.cscaKey.get(), 2);
    return pki;
}

const TestPki& TestPki::shared() {
    // Created once, thread-safely, on first call and never deleted, so the reference stays valid
    // even while other statics are being destroyed.
    static const TestPki* pki = new TestPki(create());
    return *pki;
}

}  // namespace kyrel::simchip
