/*
 * Keeps its own duplicate of an OpenSSL X509 certificate and renders its fields as text: PEM,
 * SHA-1 fingerprint, validity times, serial number, algorithm names, and issuer and subject names.
 * Text output goes through a memory BIO in printToText. getItemsAsDict gathers every field a
 * getter can produce into a map keyed by CertificateItem. kLabels gives each item a display label
 * and is searched in both directions by rawValue and certificateItemFromRawValue.
 */
#include "kyrel/chip/X509Wrapper.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "kyrel/chip/OpenSSLUtils.h"

namespace kyrel::nfc {
namespace {

// One table serves both lookups, so a label changed here changes both directions.
constexpr std::pair<CertificateItem, const char*> kLabels[] = {
    {CertificateItem::fingerprint, "Certificate fingerprint"},
    {CertificateItem::issuerName, "Issuer"},
    {CertificateItem::subjectName, "Subject"},
    {CertificateItem::serialNumber, "Serial number"},
    {CertificateItem::signatureAlgorithm, "Signature algorithm"},
    {CertificateItem::publicKeyAlgorithm, "Public key algorithm"},
    {CertificateItem::notBefore, "Valid from"},
    {CertificateItem::notAfter, "Valid to"},
};

// Runs the print callback on a fresh memory BIO and returns whatever was written. It returns
// nullopt only when the BIO cannot be created; the callback's own result is ignored, so a failed
// print gives whatever text it left behind.
template <typename Print>
std::optional<std::string> printToText(Print print) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return std::nullopt;
    print(bio);
    std::string text = OpenSSLUtils::bioToString(bio);
    BIO_free(bio);
    return text;
}

std::optional<std::string> timeText(const ASN1_TIME* time) {
    if (!time) return std::nullopt;
    return printToText([&](BIO* bio) { ASN1_TIME_print(bio, time); });
}

std::optional<std::string> nameText(const X509_NAME* name) {
    if (!name) return std::nullopt;
    // XN_FLAG_RFC2253 selects the one-line, comma-separated RFC 2253 form.
    return printToText([&](BIO* bio) { X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253); });
}

std::optional<std::string> longName(const ASN1_OBJECT* object) {
    if (!object) return std::nullopt;
    // Maps the object to its NID and then to OpenSSL's long name, returning nullopt when there is
    // no name.
    const char* name = OBJ_nid2ln(OBJ_obj2nid(object));
    if (!name) return std::nullopt;
    return std::string(name);
}

}  // namespace

// An item missing from kLabels gives an empty string.
std::string rawValue(CertificateItem item) {
    for (const auto& [key, label] : kLabels)
        if (key == item) return label;
    return {};
}

// Requires an exact, case-sensitive match of the label text.
std::optional<CertificateItem> certificateItemFromRawValue(const std::string& label) {
    for (const auto& [key, text] : kLabels)
        if (label == text) return key;
    return std::nullopt;
}

std::shared_ptr<X509Wrapper> X509Wrapper::create(const X509* cert) {
    if (!cert) return nullptr;
    // The input is duplicated, so the caller keeps ownership of cert; a null input or a failed
    // copy yields nullptr.
    X509* copy = X509_dup(cert);
    if (!copy) return nullptr;
    return std::shared_ptr<X509Wrapper>(new X509Wrapper(copy));
}

X509Wrapper::~X509Wrapper() {
    // Frees the copy made in create.
    X509_free(cert_);
}

std::string X509Wrapper::certToPEM() const {
    // Gives an empty string when the BIO cannot be created.
    return printToText([&](BIO* bio) { PEM_write_bio_X509(bio, cert_); }).value_or("");
}

std::optional<std::string> X509Wrapper::getFingerprint() const {
    unsigned char digest[64];
    unsigned int length = 0;
    // If the digest fails, length is reset to 0 and an empty string, not nullopt, is returned.
    if (X509_digest(cert_, EVP_sha1(), digest, &length) != 1) length = 0;
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        // Writes colon-separated upper-case pairs, so the 20 SHA-1 bytes give 59 characters.
        if (i) text += ':';
        text += pair;
    }
    return text;
}

std::optional<std::string> X509Wrapper::getNotBeforeDate() const {
    return timeText(X509_get0_notBefore(cert_));
}
std::optional<std::string> X509Wrapper::getNotAfterDate() const {
    return timeText(X509_get0_notAfter(cert_));
}

std::optional<std::string> X509Wrapper::getSerialNumber() const {
    const long value = ASN1_INTEGER_get(X509_get0_serialNumber(cert_));
    char text[24];
    // Negative serials print as a minus sign and the magnitude. Computing -(value + 1) + 1 avoids
    // negating the most negative long directly; for example, -255 gives 254 + 1 = 255 and so
    // "-FF".
    if (value < 0)
        std::snprintf(text, sizeof text, "-%lX", static_cast<unsigned long>(-(value + 1)) + 1);
    else
        std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
    return std::string(text);
}

std::optional<std::string> X509Wrapper::getSignatureAlgorithm() const {
    // Reads the algorithm from the signed TBS part of the certificate.
    const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(cert_);
    if (!algorithm) return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    return longName(object);
}

std::optional<std::string> X509Wrapper::getPublicKeyAlgorithm() const {
    ASN1_OBJECT* object = nullptr;
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert_);
    if (!key || X509_PUBKEY_get0_param(&object, nullptr, nullptr, nullptr, key) != 1) return std::nullopt;
    return longName(object);
}

std::optional<std::string> X509Wrapper::getIssuerName() const {
    return nameText(X509_get_issuer_name(cert_));
}
std::optional<std::string> X509Wrapper::getSubjectName() const {
    return nameText(X509_get_subject_name(cert_));
}

std::map<CertificateItem, std::string> X509Wrapper::getItemsAsDict() const {
    std::map<CertificateItem, std::string> items;
    auto put = [&](CertificateItem item, const std::optional<std::string>& value) {
        // Getters that return nullopt leave their item out of the map.
        if (value) items[item] = *value;
    };
    put(CertificateItem::fingerprint, getFingerprint());
    put(CertificateItem::issuerName, getIssuerName());
    put(CertificateItem::subjectName, getSubjectName());
    put(CertificateItem::serialNumber, getSerialNumber());
    put(CertificateItem::signatureAlgorithm, getSignatureAlgorithm());
    put(CertificateItem::publicKeyAlgorithm, getPublicKeyAlgorithm());
    put(CertificateItem::notBefore, getNotBeforeDate());
    put(CertificateItem::notAfter, getNotAfterDate());
    return items;
}

}  // namespace kyrel::nfc
