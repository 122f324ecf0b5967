#pragma once
// A generated test PKI for chip-side tests: keys, a CSCA and document signers,
// CMS SignedData. Nothing here expires or comes from disk.

#include <openssl/types.h>

#include <memory>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::testing {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
struct X509Deleter {
    void operator()(X509* cert) const;
};
using TestKey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using TestCert = std::unique_ptr<X509, X509Deleter>;

TestKey makeRsaKey(int bits);
TestKey makeEcKey(const char* curveName);

/// A certificate for `subjectKey` signed by `issuerKey` (self-signed when `issuer` is null).
/// `digest` names the hash ("SHA256", ...); `pss` signs with RSASSA-PSS.
TestCert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey, long serial, bool isCA, const char* digest = "SHA256",
                         bool pss = false);

/// A CMS SignedData (ContentInfo DER) over `content`, with the signer certificate included.
/// `pss` signs with RSASSA-PSS and the given digest.
Bytes makeSignedData(ByteView content, X509* signer, EVP_PKEY* key, const char* digest = "SHA256",
                     bool pss = false);

/// DER SubjectPublicKeyInfo of a key.
Bytes publicKeyDer(EVP_PKEY* key);
/// Writes certificates as a PEM bundle; returns the path.
std::string writePemFile(const std::string& name, const std::initializer_list<X509*>& certs);

}  // namespace kyrel::testing
