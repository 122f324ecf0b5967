#include "kyrel/lds/DataGroup15.h"

#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {

void DataGroup15::parse(const Bytes&) {
    // An EC key first; any failure to read one is dropped and RSA is tried.
    try {
        ecdsaPublicKey_ = OpenSSLUtils::readECPublicKey(body_);
    } catch (const OpenSSLError&) {
    }
    if (ecdsaPublicKey_) return;
    try {
        rsaPublicKey_ = OpenSSLUtils::readRSAPublicKey(body_);
    } catch (const OpenSSLError&) {
    }
}

}  // namespace kyrel::nfc
