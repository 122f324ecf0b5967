#pragma once

#include <memory>
#include <string>

#include "kyrel/lds/DataGroup.h"
#include "kyrel/lds/DataGroup15.h"

namespace kyrel::nfc {

namespace der {
struct Node;
}

// EF.SOD: the document security object, a CMS SignedData whose encapsulated
// content is the LDSSecurityObject. The getters address the first digest
// algorithm and the first SignerInfo; they throw OpenSSLError
// (UnableToExtractSignedDataFromPKCS7) when an element is missing.
class SOD : public DataGroup {
  public:
    explicit SOD(Bytes data);
    ~SOD() override;
    DataGroupId datagroupType() const override { return DataGroupId::SOD; }

    // The DER ContentInfo (the file's body).
    const Bytes& pkcs7CertificateData() const { return pkcs7CertificateData_; }

    // The public key of the first certificate; owned by the SOD.
    EVP_PKEY* getPublicKey();
    Bytes getEncapsulatedContent() const;
    std::string getEncapsulatedContentDigestAlgorithm() const;
    // The signed attributes as signed: the [0] tag replaced by SET OF (0x31).
    Bytes getSignedAttributes() const;
    Bytes getMessageDigestFromSignedAttributes() const;
    Bytes getSignature() const;
    std::string getSignatureAlgorithm() const;

  protected:
    void parse(const Bytes& data) override;

  private:
    const der::Node& path(std::initializer_list<std::size_t> indices) const;
    Bytes octetString(std::initializer_list<std::size_t> indices) const;

    Bytes pkcs7CertificateData_;
    std::unique_ptr<der::Node> asn1_;
    EvpPkey pubKey_;
};

}  // namespace kyrel::nfc
