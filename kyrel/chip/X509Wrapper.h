#pragma once
// One X.509 certificate and its fields rendered as texts.

#include <openssl/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kyrel::nfc {

enum class CertificateItem {
    fingerprint,
    issuerName,
    subjectName,
    serialNumber,
    signatureAlgorithm,
    publicKeyAlgorithm,
    notBefore,
    notAfter
};

/// The display label of an item ("Certificate fingerprint", "Issuer", ...).
std::string rawValue(CertificateItem item);
/// The item with that exact label, or none.
std::optional<CertificateItem> certificateItemFromRawValue(const std::string& label);

enum class CertificateType { documentSigningCertificate, issuerSigningCertificate };

class X509Wrapper {
  public:
    /// A wrapper around its own copy of `cert`; none for a null handle or when the copy fails.
    static std::shared_ptr<X509Wrapper> create(const X509* cert);
    ~X509Wrapper();
    X509Wrapper(const X509Wrapper&) = delete;
    X509Wrapper& operator=(const X509Wrapper&) = delete;

    const X509* cert() const { return cert_; }

    std::map<CertificateItem, std::string> getItemsAsDict() const;
    std::string certToPEM() const;
    std::optional<std::string> getFingerprint() const;
    std::optional<std::string> getNotBeforeDate() const;
    std::optional<std::string> getNotAfterDate() const;
    std::optional<std::string> getSerialNumber() const;
    std::optional<std::string> getSignatureAlgorithm() const;
    std::optional<std::string> getPublicKeyAlgorithm() const;
    std::optional<std::string> getIssuerName() const;
    std::optional<std::string> getSubjectName() const;

  private:
    explicit X509Wrapper(X509* cert) : cert_(cert) {}
    X509* cert_;
};

}  // namespace kyrel::nfc
