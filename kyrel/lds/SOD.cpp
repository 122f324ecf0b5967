/*
 * Parses the EF.SOD body once into a DER node tree. Each getter then walks fixed child positions
 * in that tree and reads bytes from pkcs7CertificateData_, the copy of the body that the node
 * offsets refer to. A missing or mistyped element throws OpenSSLError with case
 * UnableToExtractSignedDataFromPKCS7. A body that is not DER fails at parse time with
 * UnableToParseASN1. Only the public key goes through OpenSSL, and it is cached after the first
 * successful call.
 */
#include "kyrel/lds/SOD.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/X509Wrapper.h"
#include "kyrel/lds/Der.h"

namespace kyrel::nfc {

namespace {
[[noreturn]] void extractError(const char* text) {
    throw OpenSSLError(OpenSSLError::Case::UnableToExtractSignedDataFromPKCS7, text);
}
constexpr const char* kInvalidFormat = "Data in invalid format";
}  // namespace

SOD::SOD(Bytes data) {
    init(std::move(data));
    // The node offsets index body_, so this copy must stay byte-identical to it for content() and
    // whole() to read the right bytes.
    pkcs7CertificateData_ = body_;
}

SOD::~SOD() = default;

// Parses body_ and ignores its argument.
void SOD::parse(const Bytes&) {
    auto root = der::parse(body_);
    if (!root) throw OpenSSLError(OpenSSLError::Case::UnableToParseASN1, "Failed to parse ASN1 Data");
    asn1_ = std::make_unique<der::Node>(std::move(*root));
}

const der::Node& SOD::path(std::initializer_list<std::size_t> indices) const {
    const der::Node* node = der::walk(*asn1_, indices);
    if (!node) extractError(kInvalidFormat);
    return *node;
}

Bytes SOD::octetString(std::initializer_list<std::size_t> indices) const {
    const der::Node& node = path(indices);
    // 0x04 is OCTET STRING; any other tag, such as an INTEGER eContent, gives "noDataReturned".
    if (node.tag != 0x04) extractError("noDataReturned");
    ByteView content = node.content(pkcs7CertificateData_);
    return Bytes(content.begin(), content.end());
}

EVP_PKEY* SOD::getPublicKey() {
    if (pubKey_) return pubKey_.get();
    auto certificates = OpenSSLUtils::getX509CertificatesFromPKCS7(pkcs7CertificateData_);
    if (certificates.empty() || !certificates.front()) extractError("Unable to get public key");
    // X509_get_pubkey returns a new reference, which pubKey_ takes over, so later calls return
    // this same pointer.
    EVP_PKEY* key = X509_get_pubkey(const_cast<X509*>(certificates.front()->cert()));
    if (!key) {
        // Clears the OpenSSL error queue so this failure does not stay behind for unrelated later
        // OpenSSL calls.
        ERR_clear_error();
        extractError("Unable to get public key");
    }
    pubKey_.reset(key);
    return key;
}

Bytes SOD::getEncapsulatedContent() const {
    // The path runs ContentInfo [0] explicit, then SignedData, then field 2 encapContentInfo, then
    // [0] explicit, then eContent. The signer getters use SignedData field 4, which assumes
    // certificates [0] sits at field 3; without it the SignerInfo set moves to field 3 and those
    // getters throw.
    return octetString({1, 0, 2, 1, 0});
}

std::string SOD::getEncapsulatedContentDigestAlgorithm() const {
    auto name = der::oidName(pkcs7CertificateData_, path({1, 0, 1, 0, 0}));
    if (!name) extractError(kInvalidFormat);
    return *name;
}

Bytes SOD::getSignedAttributes() const {
    const der::Node& node = path({1, 0, 4, 0, 3});
    ByteView whole = node.whole(pkcs7CertificateData_);
    Bytes attributes(whole.begin(), whole.end());
    // The signature is computed over the SET OF encoding, so only the tag byte changes and the
    // length bytes stay valid.
    if (!attributes.empty() && attributes[0] == 0xA0) attributes[0] = 0x31;
    return attributes;
}

Bytes SOD::getMessageDigestFromSignedAttributes() const {
    const der::Node& attributes = path({1, 0, 4, 0, 3});
    std::optional<Bytes> digest;
    // Every attribute is scanned and a later messageDigest overwrites an earlier one, so the last
    // match wins. Attributes that are too short, of another type or without an OCTET STRING value
    // are skipped.
    for (const der::Node& attribute : attributes.children) {
        if (attribute.children.size() < 2) continue;
        auto type = der::oidName(pkcs7CertificateData_, attribute.children[0]);
        if (!type || *type != "messageDigest") continue;
        const der::Node& values = attribute.children[1];
        if (values.children.empty() || values.children[0].tag != 0x04) continue;
        ByteView content = values.children[0].content(pkcs7CertificateData_);
        digest = Bytes(content.begin(), content.end());
    }
    if (!digest) extractError("No messageDigest Returned");
    return *digest;
}

Bytes SOD::getSignature() const {
    return octetString({1, 0, 4, 0, 5});
}

std::string SOD::getSignatureAlgorithm() const {
    auto name = der::oidName(pkcs7CertificateData_, path({1, 0, 4, 0, 4, 0}));
    if (!name) extractError(kInvalidFormat);
    return *name;
}

}  // namespace kyrel::nfc
