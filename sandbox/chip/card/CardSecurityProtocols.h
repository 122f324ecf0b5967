#pragma once
// The simulated chip's PACE (generic mapping, DH and ECDH) and chip
// authentication (3DES through MSE:Set KAT, AES through MSE:Set AT and
// GENERAL AUTHENTICATE), with the EF.CardAccess and DG14 that announce them.
// Written on OpenSSL directly, apart from the reader's code.
//
// Use: make it, put `cardAccess()` and `dg14()` into the chip's files, build
// the chip, then `install(chip)` (it handles INS 22 and 86 from then on).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "sandbox/chip/card/CardApdu.h"

namespace kyrel::simchip {

class SimulatedChip;

class CardSecurityProtocols : public std::enable_shared_from_this<CardSecurityProtocols> {
  public:
    struct PaceSuite {
        std::string oid;  ///< e.g. "0.4.0.127.0.7.2.2.4.2.2" (id-PACE-ECDH-GM-AES-CBC-CMAC-128)
        int parameterId;  ///< standardized domain parameters: 0..2 DH groups, 8..18 curves
    };

    struct ChipAuthentication {
        enum class KeyType { EC, DH };
        KeyType keyType = KeyType::EC;
        std::string curve = "brainpoolP256r1";  ///< for EC keys
        int dhGroup = 1;  ///< RFC 5114 group for DH keys: 0 1024/160, 1 2048/224, 2 2048/256
        /// The ChipAuthenticationInfo announced in DG14; none: DG14 holds only the public key.
        std::optional<std::string> protocolOid = "0.4.0.127.0.7.2.2.3.2.2";
        std::optional<int> keyId;
        /// False: the card answers the protocol but computes with another key (a cloned chip).
        bool knowsPrivateKey = true;
        /// The static private key (big-endian); none: a fresh random one.
        std::optional<Bytes> privateKey;
    };

    struct Options {
        /// EF.CardAccess entries in file order; empty: EF.CardAccess holds no PACEInfo.
        std::vector<PaceSuite> pace;
        std::optional<ChipAuthentication> chipAuthentication;
        /// Fault: DH public values are sent left-padded to the prime's length, the
        /// reader's must come so, and the authentication tokens are computed over padded
        /// values. A chip that follows ICAO 9303-11 9.4.1 (the default) uses the minimum
        /// number of octets: it refuses a reader's value with a leading zero octet and
        /// re-encodes the reader's value minimally for its token.
        bool padDhPublicValues = false;
    };

    static std::shared_ptr<CardSecurityProtocols> create(Options options);
    ~CardSecurityProtocols();

    /// EF.CardAccess: a SET of the PACEInfos (and the ChipAuthenticationInfo when there is one).
    Bytes cardAccess() const;
    /// DG14 (tag 6E) with the chip-authentication public key and info; empty without chip authentication.
    Bytes dg14() const;
    /// Handles MSE (22) and GENERAL AUTHENTICATE (86) on the chip from now on.
    void install(SimulatedChip& chip);

    /// Completed PACE runs and chip authentications.
    int paceRuns() const { return paceRuns_; }
    int chipAuthentications() const { return chipAuthentications_; }

  private:
    struct Impl;
    explicit CardSecurityProtocols(Options options);
    ResponseAPDU manageSecurityEnvironment(SimulatedChip& chip, const CommandAPDU& command);
    ResponseAPDU generalAuthenticate(SimulatedChip& chip, const CommandAPDU& command);

    std::unique_ptr<Impl> impl_;
    int paceRuns_ = 0;
    int chipAuthentications_ = 0;
};

}  // namespace kyrel::simchip
