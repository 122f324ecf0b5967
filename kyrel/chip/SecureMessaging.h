#pragma once
// ICAO 9303 secure messaging: protects commands and verifies and decrypts
// answers under 3DES (retail MAC) or AES (CMAC) session keys with the send
// sequence counter. BAC, PACE and chip authentication each make one and
// install it on the TagReader.

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/ResponseAPDU.h"
#include "kyrel/chip/SecureMessagingSupportedAlgorithms.h"
#include "kyrel/platform/nfc/ISO7816APDU.h"

namespace kyrel::nfc {

namespace openssl {
class AesSessionCiphers;
}

class SecureMessaging {
  public:
    /// `ksenc`/`ksmac`: 16 or 24 bytes for DES, 16, 24 or 32 for AES. `ssc`: 8 bytes, big-endian
    /// (PACE and chip authentication start at zero; BAC from the exchanged challenges).
    SecureMessaging(SecureMessagingSupportedAlgorithms encryptionAlgorithm, Bytes ksenc, Bytes ksmac,
                    Bytes ssc);
    ~SecureMessaging();
    SecureMessaging(const SecureMessaging&) = delete;
    SecureMessaging& operator=(const SecureMessaging&) = delete;

    /// The protected command. Advances the counter by one. Throws ChipReaderError.
    platform::ISO7816APDU protect(const platform::ISO7816APDU& apdu);
    /// The verified and decrypted answer. Advances the counter by one. Throws ChipReaderError.
    ResponseAPDU unprotect(const ResponseAPDU& rapdu);

    /// Header 0C INS P1 P2 (keeping the chaining bit: 1C for a chained command), padded.
    Bytes maskClassAndPad(const platform::ISO7816APDU& apdu) const;
    Bytes padAndEncryptData(const platform::ISO7816APDU& apdu) const;
    Bytes buildD087(const platform::ISO7816APDU& apdu) const;
    Bytes buildD097(const platform::ISO7816APDU& apdu) const;
    Bytes buildD08E(ByteView mac) const;
    void incSSC();

    SecureMessagingSupportedAlgorithms algorithm() const { return algoName_; }
    int padLength() const { return padLength_; }
    const Bytes& ssc() const { return ssc_; }
    /// Sets the counter (8 bytes; widened or cut as the constructor does).
    void setSSC(Bytes ssc);

  private:
    Bytes sscBlock() const;
    /// The 8-byte MAC of the concatenated parts, padded to the block size; empty on failure.
    Bytes computeMac(std::initializer_list<ByteView> parts) const;
    Bytes encryptionIV() const;
    /// CBC under KSenc with the session's IV; empty on failure.
    Bytes crypt(bool encrypt, ByteView data) const;

    SecretBytes ksenc_;
    SecretBytes ksmac_;
    Bytes ssc_;
    SecureMessagingSupportedAlgorithms algoName_;
    int padLength_;
    // AES sessions key their OpenSSL contexts once, not per APDU.
    std::unique_ptr<openssl::AesSessionCiphers> aes_;
};

}  // namespace kyrel::nfc
