#include "kyrel/lds/DataGroup15.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kyrel::nfc {

void EvpPkeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

namespace {

// A public key of the given type from a DER SubjectPublicKeyInfo; null when
// the bytes hold no key of that type.
EvpPkeyPtr readPublicKey(const Bytes& der, int type) {
    const unsigned char* p = der.data();
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!key || EVP_PKEY_get_base_id(key.get()) != type) return nullptr;
    return key;
}

}  // namespace

void DataGroup15::parse(const Bytes&) {
    ecdsaPublicKey_ = readPublicKey(body_, EVP_PKEY_EC);
    if (ecdsaPublicKey_) return;
    rsaPublicKey_ = readPublicKey(body_, EVP_PKEY_RSA);
}

}  // namespace kyrel::nfc
