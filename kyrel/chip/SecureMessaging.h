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
class SessionCiphers;
}

/// One object belongs to one chip connection and is used on one thread at a time
/// (the reading thread): each call advances the counter it shares with the chip.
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

    // The parts of a protected command, exposed for tests.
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
    void setSSC(ByteView ssc);

  private:
    /// The counter as the first block of a MAC input: 8 bytes for DES, 16 (zeros first) for AES.
    void appendSscBlock(Bytes& out) const;
    /// The 8-byte MAC of `macInput_` after padding it to the block size; false on failure.
    bool computeMac(std::uint8_t* mac);
    /// CBC under KSenc with the IV of the counter's present value into `out`
    /// (room for `data.size()` bytes); false on failure.
    bool crypt(bool encrypt, ByteView data, std::uint8_t* out) const;

    Bytes ssc_;
    SecureMessagingSupportedAlgorithms algoName_;
    int padLength_;
    // The session's contexts, keyed once (the keys are kept nowhere else).
    std::unique_ptr<openssl::SessionCiphers> ciphers_;
    // The MAC input of the APDU at hand, kept to spare an allocation per APDU. It holds
    // the counter, headers and cryptograms only, never plaintext; the AES MAC is computed
    // in place over it and wipes it.
    Bytes macInput_;
};

}  // namespace kyrel::nfc
