#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip {

using KeyHandle = std::shared_ptr<EVP_PKEY>;
using CertificateHandle = std::shared_ptr<X509>;

enum class KeyKind { Rsa1024, Rsa2048, EcP256, EcP384 };

// A fresh key pair.
KeyHandle generateKey(KeyKind kind);

// A certificate for `subjectKey`, issued by `issuer` (self-signed when null).
// Valid from 2020-01-01 to 2099-12-31 so test fixtures never expire.
CertificateHandle issueCertificate(EVP_PKEY* subjectKey, const std::string& commonName,
                                   bool certificateAuthority, X509* issuer, EVP_PKEY* issuerKey, long serial);

Bytes certificateDer(X509* certificate);
std::string certificatePem(X509* certificate);

// A test country signing CA and one document signer it issued.
struct TestPki {
    KeyHandle cscaKey;
    CertificateHandle cscaCertificate;
    KeyHandle documentSignerKey;
    CertificateHandle documentSignerCertificate;

    // The CSCA certificate as PEM: the trust-anchor file's contents.
    std::string trustAnchorsPem() const;

    static TestPki create(KeyKind documentSignerKind = KeyKind::EcP256);
    // One PKI per process, created on first use.
    static const TestPki& shared();
};

}  // namespace kyrel::simchip
