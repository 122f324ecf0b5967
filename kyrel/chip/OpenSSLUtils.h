#pragma once
// Stateless OpenSSL operations of the chip side: key agreement for PACE and
// chip authentication, AES-CMAC, object identifiers, text helpers, and the PKI
// checks of passive and active authentication. OpenSSL objects cross this
// interface as opaque handles; nothing else in kyrel/chip calls OpenSSL.

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {

class X509Wrapper;

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const;
};
/// An owned OpenSSL key (domain parameters, public key or key pair).
using EvpPkey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

/// A key of the key agreement (domain parameters, public key or key pair) as a protocol
/// hands it from step to step. A DH key, and an EC key OpenSSL made, is an OpenSSL key;
/// an EC key made here (a key pair from a private value, the chip's public point, a
/// mapped generator) is held as OpenSSL's group, point and private scalar, and is never
/// encoded into an OpenSSL key and imported back: on a fast curve an import costs more
/// than the scalar multiplication that made the key. Move-only; the private scalar is
/// cleared when the key is destroyed.
class AgreementKey {
  public:
    struct Ec;  // group, point, scalar (OpenSSLUtilsKeyAgreement.cpp)

    AgreementKey();
    explicit AgreementKey(EvpPkey key);
    explicit AgreementKey(std::unique_ptr<Ec> ec);
    AgreementKey(AgreementKey&&) noexcept;
    AgreementKey& operator=(AgreementKey&&) noexcept;
    ~AgreementKey();

    explicit operator bool() const { return key_ || ec_; }
    /// The OpenSSL key, or null for a key held as EC objects.
    const EVP_PKEY* evp() const { return key_.get(); }
    const Ec* ec() const { return ec_.get(); }

  private:
    EvpPkey key_;
    std::unique_ptr<Ec> ec_;
};

/// Outcome of the trust check: the certificate at the top of the verified chain, or the failure.
struct TrustCheckResult {
    std::shared_ptr<X509Wrapper> issuer;
    std::optional<OpenSSLError> error;
    bool succeeded() const { return issuer != nullptr; }
};

/// Outcome of a CMS signature check: the encapsulated content and the
/// certificate whose key verified the signature.
struct CmsVerification {
    Bytes content;
    std::shared_ptr<X509Wrapper> signer;
};

/// A generic-mapping failure: the reason text names the step that failed.
struct MappingResult {
    EvpPkey parameters;
    std::string failure;
};

/// The generic mapping on keys of the key agreement.
struct AgreementMapping {
    AgreementKey parameters;
    std::string failure;
};

class OpenSSLUtils {
  public:
    OpenSSLUtils() = delete;

    // --- Keys and key agreement -------------------------------------------------

    static bool isDHKey(const EVP_PKEY* key);
    static bool isECKey(const EVP_PKEY* key);

    /// The bit size of an EC key's group order (r and s of its signatures take
    /// that many bits each); 0 for other keys.
    static int ecOrderBits(const EVP_PKEY* key);

    /// The public value as it goes on the wire: a DH public integer as unsigned
    /// big-endian bytes of minimal length (ICAO 9303-11 9.4.1), an EC point
    /// uncompressed (04 || X || Y).
    /// Empty for a key that is neither DH nor EC; none when the value cannot be had.
    static std::optional<Bytes> getPublicKeyData(const EVP_PKEY* key);

    /// The peer's public value as a key on the domain of `params`. The value is
    /// validated: an EC point must lie on the curve and not be the point at
    /// infinity; a DH value must lie in 2..p-2 and in the prime-order subgroup.
    /// None when the bytes are no valid public value of that domain.
    static EvpPkey decodePublicKeyFromBytes(ByteView pubKeyData, const EVP_PKEY* params);

    /// The DH or ECDH shared secret. A DH secret is right-aligned to the modulus
    /// length; an ECDH secret is the x-coordinate of the shared point, of the field
    /// length. None (logged) when the derivation fails.
    static std::optional<Bytes> computeSharedSecret(const EVP_PKEY* privateKeyPair,
                                                    const EVP_PKEY* publicKey);

    /// Standardized domain parameters: 0, 1, 2 select the RFC 5114 DH groups
    /// 1024/160, 2048/224, 2048/256; any other value is an OpenSSL curve NID.
    /// None when OpenSSL cannot make them.
    static EvpPkey dhDomainParameters(int rfc5114Group);
    static EvpPkey ecDomainParameters(int curveNid);

    /// A fresh key pair on the domain of `domain` (parameters or a key). A DH key's
    /// public value always fills the prime's length (see generateFullLengthKeyPair).
    static EvpPkey generateKeyPair(const EVP_PKEY* domain);

    /// True for an EC key, and for a DH key whose public value has a non-zero top
    /// octet at the prime's length: its minimal and padded encodings are the same
    /// bytes, so a chip of either habit reads it and MACs it as we do.
    static bool hasFullLengthPublicValue(const EVP_PKEY* key);

    /// Calls `make` until it gives a key with hasFullLengthPublicValue (bounded);
    /// none when `make` fails or keeps giving short keys.
    static EvpPkey generateFullLengthKeyPair(const std::function<EvpPkey()>& make);

    /// The key pair with the given private value on the domain of `domain`
    /// (for known-answer tests). None when the value is out of range.
    static EvpPkey keyPairFromPrivateKey(const EVP_PKEY* domain, ByteView privateKey);

    /// PACE generic mapping, DH: g~ = g^s * h mod p with h = y^x mod p (x the
    /// mapping private key, y the chip's mapping value). The chip's value is
    /// validated first. Returns DH parameters (p, q, g~) without a key pair.
    static MappingResult mapDHGeneric(const EVP_PKEY* mappingKey, ByteView chipMappingPublic, ByteView nonce);

    /// PACE generic mapping, ECDH: G~ = s*G + H with H = x * Y. The chip's point
    /// is validated first. Returns the curve with generator G~ (explicit parameters).
    static MappingResult mapECDHGeneric(const EVP_PKEY* mappingKey, ByteView chipMappingPublic,
                                        ByteView nonce);

    // --- The same on keys of the key agreement ----------------------------------------
    // Each as its OpenSSL-key counterpart above; an EC key comes back held as EC objects.
    // A public key decoded here carries its point validated, and it is not validated again.

    static bool isDHKey(const AgreementKey& key);
    static std::optional<Bytes> getPublicKeyData(const AgreementKey& key);
    static AgreementKey decodePublicKeyFromBytes(ByteView pubKeyData, const AgreementKey& domain);
    static std::optional<Bytes> computeSharedSecret(const AgreementKey& privateKeyPair,
                                                    const AgreementKey& publicKey);
    static AgreementKey generateKeyPair(const AgreementKey& domain);
    static bool hasFullLengthPublicValue(const AgreementKey& key);
    static AgreementKey generateFullLengthKeyPair(const std::function<AgreementKey()>& make);
    static AgreementKey keyPairFromPrivateKey(const AgreementKey& domain, ByteView privateKey);
    /// The mapped curve is held as its group with the generator G~.
    static AgreementMapping mapECDHGeneric(const AgreementKey& mappingKey, ByteView chipMappingPublic,
                                           ByteView nonce);

    // --- MAC, object identifiers, text ---------------------------------------------

    /// AES-CMAC (NIST SP 800-38B) with a 16, 24 or 32-byte key; empty for any other key length.
    static Bytes generateAESCMAC(ByteView key, ByteView message);

    /// DER encoding (06, length, content) of a dotted-decimal OID; empty when the text is no OID.
    static Bytes asn1EncodeOID(std::string_view oid);

    /// The dotted-decimal form of an OID given by its name in OpenSSL's object table
    /// or already dotted; the text unchanged when it is neither.
    static std::string dottedOID(const std::string& nameOrOid);

    /// All bytes pending in a memory BIO, as text up to the first NUL.
    static std::string bioToString(BIO* bio);

    /// The calling thread's OpenSSL error queue as text (emptied); "Unknown" without a BIO.
    static std::string getOpenSSLError();

    // --- PKI ------------------------------------------------------------------------

    /// Checks a certificate against the trusted certificates of a PEM file.
    static TrustCheckResult verifyTrustAndGetIssuerCertificate(const X509Wrapper& x509,
                                                               const std::string& caFile);

    /// The certificates of a PKCS#7 SignedData, in the order of its certificate set.
    static std::vector<std::shared_ptr<X509Wrapper>> getX509CertificatesFromPKCS7(ByteView pkcs7Der);

    /// The number of certificates in a PEM file (0 when it cannot be read).
    static int countPEMCertificates(const std::string& pemPath);

    /// Verifies a CMS SignedData (ContentInfo DER) with the signer certificate it
    /// carries and returns the encapsulated content.
    static Bytes verifyAndReturnSODEncapsulatedDataUsingCMS(ByteView cmsContentInfo);

    /// The same check, also returning the certificate whose key verified the
    /// signature (the one whose chain the trust check must then follow). The
    /// signer certificate's own chain is not checked here.
    static CmsVerification verifyCMSSignedData(ByteView cmsContentInfo);

    /// The digest of `data` under "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"
    /// or "RIPEMD160"; none for any other name.
    static std::optional<Bytes> digest(std::string_view name, ByteView data);

    /// True only when `signature` verifies over `data`. The digest follows the
    /// algorithm name: a name that carries "ripemd160" uses RIPEMD-160, any other
    /// the hash digestNameFor gives; RSASSA-PSS signatures use the hash their name
    /// carries (e.g. "sha384WithRSASSA-PSS" or "rsassapss-sha512"), SHA-256 otherwise.
    static bool verifySignature(ByteView data, ByteView signature, EVP_PKEY* pubKey,
                                const std::string& digestType);

    /// Same for a plain r || s ECDSA signature (BSI TR-03111), split into halves.
    static bool verifyECDSASignature(EVP_PKEY* publicKey, ByteView signature, ByteView data,
                                     const std::string& digestType);

    /// The raw RSA public-key operation on an active-authentication signature.
    static Bytes decryptRSASignature(ByteView signature, EVP_PKEY* pubKey);

    /// A public key of any kind from a DER SubjectPublicKeyInfo; none when it does not decode.
    static EvpPkey readPublicKey(ByteView data);

    /// DER SubjectPublicKeyInfo readers.
    static EvpPkey readECPublicKey(ByteView data);
    static EvpPkey readRSAPublicKey(ByteView data);

    /// OpenSSL's ASN.1 text dump of DER bytes.
    static std::string ASN1Parse(ByteView data);

    /// The ECDSA DER signature with a superfluous leading zero byte removed from r
    /// and s where DER forbids it; the bytes unchanged otherwise.
    static Bytes repairECDSASignature(ByteView signature);

    /// The SHA-family digest name an algorithm name carries ("sha1" ... "sha512");
    /// "sha256" for a name that carries none. RIPEMD-160 is not of this family:
    /// the signature checks above recognise it before consulting this mapping.
    static std::string digestNameFor(const std::string& algorithmName);
};

/// The DER encoding of an OID; with `replaceTag` its first byte becomes 80 (the
/// cryptographic-mechanism reference of MSE:Set AT).
Bytes oidToBytes(std::string_view oid, bool replaceTag);

}  // namespace kyrel::nfc
