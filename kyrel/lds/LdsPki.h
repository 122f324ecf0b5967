#pragma once

// OpenSSL helpers of passive and active authentication: certificates out of a
// PKCS#7 SignedData, trust checks against a PEM file, SOD signature checks,
// and the raw signature primitives of active authentication.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "kyrel/base/Bytes.h"
#include "kyrel/lds/DataGroup15.h"

namespace kyrel::nfc {

class SOD;

struct X509Deleter {
    void operator()(X509* cert) const;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
X509Ptr copyOf(X509* cert);

// Copies of the certificates of a DER ContentInfo, in the SignedData's order;
// empty for other content types. Throws OpenSSLError
// (UnableToGetX509CertificateFromPKCS7) when the bytes are not PKCS#7.
std::vector<X509Ptr> certificatesFromPkcs7(const Bytes& contentInfoDer);

// The result of checking the SOD's signature.
struct SodSignatureCheck {
    Bytes encapsulatedContent;  // the LDSSecurityObject, when the signature verified
    X509Ptr signer;             // the certificate whose key verified the signature
};

// Verifies the SOD's CMS signature with the certificate it carries (the signer
// certificate's own chain is the trust check's business). Throws OpenSSLError
// (VerifyAndReturnSODEncapsulatedData) when it does not verify.
SodSignatureCheck verifySodWithCms(const SOD& sod);
// The same check done by hand: the eContent digest must equal the messageDigest
// attribute and the signature over the signed attributes must verify with the
// key of one of the SOD's certificates (the first that does becomes the signer).
SodSignatureCheck verifySodSignedAttributes(SOD& sod);

// Outcome of a trust check.
struct TrustCheck {
    enum class Outcome { trusted, untrusted, noTrustAnchors };
    Outcome outcome = Outcome::untrusted;
    X509Ptr anchor;      // the top of the verified chain, when trusted
    std::string detail;  // the failure text otherwise
};
// Verifies `cert` against the certificates of a PEM file (the only trust
// anchors; no intermediates). A file holding no certificate gives noTrustAnchors.
TrustCheck verifyTrust(X509* cert, const std::string& pemPath);

// True when `signature` verifies over `data` with `key`; the digest follows
// the algorithm name ("sha1", "sha224", "sha256", "rsassapss" (SHA-256, PSS),
// "sha384", "sha512", otherwise SHA-256).
bool verifySignature(ByteView data, ByteView signature, EVP_PKEY* key, std::string_view algorithm);

// The raw RSA public-key operation: the message block, as long as the modulus.
std::optional<Bytes> rsaRecover(ByteView signature, EVP_PKEY* key);

// Verifies a plain (r || s) ECDSA signature over `data` with the named digest
// ("SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "RIPEMD160").
bool verifyPlainEcdsa(ByteView signature, ByteView data, EVP_PKEY* key, std::string_view digest);

// The bit size of an EC key's group order; 0 for other keys.
int ecOrderBits(EVP_PKEY* key);

// The digest of `data` under "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"
// or "RIPEMD160"; none for other names.
std::optional<Bytes> digestNamed(std::string_view name, ByteView data);

}  // namespace kyrel::nfc
