#pragma once
// The card side of ICAO 9303 secure messaging: checks and decrypts protected
// commands and protects answers. BAC installs one; PACE and chip
// authentication replace it with their own keys (AES or 3DES, counter from
// the protocol).

#include <cstdint>
#include <variant>

#include "sandbox/chip/card/CardApdu.h"

namespace kyrel::simchip {

class CardSecureMessaging {
  public:
    enum class Cipher { TripleDES, AES };

    CardSecureMessaging(Cipher cipher, Bytes kEnc, Bytes kMac, Bytes ssc);

    /// The plain command of a protected one, or the status to answer with
    /// (69 87 for missing objects, 69 88 for a wrong MAC or bad cryptogram).
    /// The counter steps once.
    std::variant<CommandAPDU, std::uint16_t> unwrapCommand(const CommandAPDU& command);
    /// Protects an answer: DO'87 (when there is data), DO'99, DO'8E; outer status 90 00.
    /// The counter steps once. `corruptMac` flips a bit of the MAC (a fault for tests).
    /// `oddInstruction`: the answer to an odd INS carries its data in DO'85 (no indicator byte).
    ResponseAPDU wrapResponse(const ResponseAPDU& plain, bool corruptMac = false,
                              bool oddInstruction = false);
    /// Steps the counter for an answer sent without protection (an error status).
    void skipResponse() { increment(); }

    Cipher cipher() const { return cipher_; }
    const Bytes& ssc() const { return ssc_; }

  private:
    void increment();
    Bytes sscBlock() const;
    Bytes macOf(ByteView data) const;
    Bytes iv() const;
    std::size_t block() const { return cipher_ == Cipher::TripleDES ? 8 : 16; }

    Cipher cipher_;
    Bytes kEnc_, kMac_, ssc_;
};

}  // namespace kyrel::simchip
