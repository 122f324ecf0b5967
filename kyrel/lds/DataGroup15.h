#pragma once

#include <memory>

#include <openssl/types.h>

#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// DG15: the chip's active-authentication public key (a DER SubjectPublicKeyInfo),
// read as an EC key first and an RSA key second. The group owns the key.
class DataGroup15 : public DataGroup {
  public:
    explicit DataGroup15(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG15; }

    EVP_PKEY* rsaPublicKey() const { return rsaPublicKey_.get(); }
    EVP_PKEY* ecdsaPublicKey() const { return ecdsaPublicKey_.get(); }

  protected:
    void parse(const Bytes& data) override;

  private:
    EvpPkey rsaPublicKey_;
    EvpPkey ecdsaPublicKey_;
};

}  // namespace kyrel::nfc
