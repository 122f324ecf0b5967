#pragma once
// A card emulator whose PACE (generic mapping, DH or ECDH) and secure messaging
// are computed by OpenPACE (libeac), a card-side implementation written apart
// from this project: the reader's interoperability is tested against it. The
// card holds EF.CardAccess in its master file and EF.COM and DG1 in the eMRTD
// application, which it serves only under the PACE session. It answers SELECT,
// READ BINARY (short and extended Le), MSE:Set AT and GENERAL AUTHENTICATE.
//
// Plug it into pcscd's virtual reader with VpcdBridge (`card()`). Thread-safe:
// one command at a time. OpenPACE stays out of this header.

#include <memory>
#include <string>

#include "kyrel/base/Bytes.h"
#include "sandbox/chip/VpcdBridge.h"

namespace kyrel::openpace {

class OpenPaceCard : public std::enable_shared_from_this<OpenPaceCard> {
  public:
    struct Options {
        std::string paceOid;  ///< e.g. "0.4.0.127.0.7.2.2.4.2.2" (id-PACE-ECDH-GM-AES-CBC-CMAC-128)
        int parameterId =
            13;  ///< standardized domain parameters (0 DH 1024/160, 12 P-256, 13 brainpoolP256r1)
        std::string
            mrzKey;  ///< the access key text: document number, birth and expiry dates with check digits
        Bytes efCom;
        Bytes dg1;
    };

    /// Throws std::runtime_error when OpenPACE does not know the suite.
    static std::shared_ptr<OpenPaceCard> create(Options options);
    ~OpenPaceCard();

    /// One command APDU in, the response APDU (data, SW1, SW2) out.
    Bytes transmit(ByteView command);
    /// Power cycle: no session, nothing selected.
    void reset();
    /// The card for VpcdBridge.
    simchip::VpcdBridge::Card card();

    /// Completed PACE runs; refused tokens (63 00).
    int paceRuns() const;
    int refusedTokens() const;
    /// Sessions that ended other than by a plain command or a new PACE: a wrong MAC, a
    /// protected command without a session, a reset. A reader that works causes none.
    int brokenSessions() const;

  private:
    struct Impl;
    explicit OpenPaceCard(Options options);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kyrel::openpace
