#pragma once

// OpenSSL helpers of passive and active authentication that go beyond the
// reader's PKI helpers: identifying the certificate that signed the SOD,
// counting trust anchors, and the digests of active authentication.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

class SOD;
class X509Wrapper;

// The result of checking the SOD's signature.
struct SodSignatureCheck {
    Bytes encapsulatedContent;            // the LDSSecurityObject
    std::shared_ptr<X509Wrapper> signer;  // the certificate whose key verified the signature
};

// Verifies the SOD's CMS signature with the signer certificate it carries (the
// signer certificate's own chain is the trust check's business). Throws
// OpenSSLError (VerifyAndReturnSODEncapsulatedData) when it does not verify.
SodSignatureCheck verifySodWithCms(const SOD& sod);
// The same check done by hand: the eContent digest must equal the messageDigest
// attribute and the signature over the signed attributes must verify with the
// key of one of the SOD's certificates (the first that does is the signer).
SodSignatureCheck verifySodSignedAttributes(SOD& sod);

// The number of certificates in a PEM file (0 when it cannot be read).
int countPemCertificates(const std::string& pemPath);

// Verifies a plain (r || s) ECDSA signature over `data` with the named digest
// ("SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "RIPEMD160").
bool verifyPlainEcdsa(ByteView signature, ByteView data, EVP_PKEY* key, std::string_view digest);

// The bit size of an EC key's group order; 0 for other keys.
int ecOrderBits(EVP_PKEY* key);

// The digest of `data` under "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"
// or "RIPEMD160"; none for other names.
std::optional<Bytes> digestNamed(std::string_view name, ByteView data);

}  // namespace kyrel::nfc
