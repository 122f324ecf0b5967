#pragma once
// A simulated eMRTD chip (ICAO 9303): a master file with EF.CardAccess, the
// eMRTD application with EF.COM, DG1..DG16 and EF.SOD, BAC with the card's
// secure messaging, deterministic randomness, fault knobs and a transcript of
// every APDU. Thread-safe: one command at a time.
//
// Extending it: `setHandler(ins, handler)` replaces or adds the handling of an
// instruction (PACE's MSE:Set AT and GENERAL AUTHENTICATE, INTERNAL
// AUTHENTICATE, ...); a handler sees the plain command (secure messaging is
// already removed) and may install new session keys with
// `setSecureMessaging`.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/chip/card/CardApdu.h"
#include "sandbox/chip/card/CardCrypto.h"
#include "sandbox/chip/card/CardSecureMessaging.h"

namespace kyrel::simchip {

/// File identifiers.
namespace fid {
inline constexpr std::uint16_t kCardAccess = 0x011C;
inline constexpr std::uint16_t kCom = 0x011E;
inline constexpr std::uint16_t kSod = 0x011D;
inline constexpr std::uint16_t dataGroup(int n) {
    return static_cast<std::uint16_t>(0x0100 + n);
}
}  // namespace fid

/// The eMRTD application identifier A0 00 00 02 47 10 01.
inline const Bytes kEmrtdAid{0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};

class SimulatedChip {
  public:
    struct Config {
        /// The BAC access key: document number, birth date, expiry date, each with its check digit.
        std::string mrzKey;
        /// Master-file EFs by identifier (EF.CardAccess 011C).
        std::map<std::uint16_t, Bytes> masterFiles;
        /// Application EFs by identifier (EF.COM 011E, DG1..DG16 0101..0110, EF.SOD 011D).
        std::map<std::uint16_t, Bytes> applicationFiles;
        /// Seed of the card's deterministic random bytes (challenges, key parts).
        std::string randomSeed = "simulated-chip";
        /// Replaces the seeded random bytes (to replay a worked example).
        std::function<Bytes(std::size_t)> randomSource;
    };

    struct Faults {
        /// Answer this instruction with the status, always (after secure messaging is removed).
        std::map<std::uint8_t, std::uint16_t> statusForIns;
        /// Answer the next commands with these statuses, one per command, whatever they ask.
        std::deque<std::uint16_t> nextStatuses;
        /// Flip a bit of the MAC of every protected answer.
        bool corruptResponseMac = false;
        /// Flip a bit of the MAC of the next N protected answers.
        int corruptNextResponseMacs = 0;
        /// No EF.CardAccess: the chip offers BAC only.
        bool bacOnly = false;
        /// Send error statuses inside secure messaging (DO'99 under an outer 90 00) instead of plain.
        bool wrapErrorsInSecureMessaging = false;
        /// Most data bytes one READ BINARY returns (0: as many as asked).
        std::size_t maxReadLength = 0;
        /// Answer every extended-length command with 67 00 (a card that does not offer them).
        bool refuseExtendedLength = false;
    };

    struct Exchange {
        Bytes command;   ///< as received (protected under secure messaging)
        Bytes response;  ///< as sent
        std::uint8_t ins = 0;
        bool secured = false;  ///< the command came under secure messaging
    };

    using Handler = std::function<ResponseAPDU(SimulatedChip& chip, const CommandAPDU& plainCommand)>;

    explicit SimulatedChip(Config config);

    /// One command APDU in, the response APDU (data, SW1, SW2) out.
    Bytes transmit(ByteView command);
    /// Power cycle: nothing selected, no session, no pending challenge.
    void reset();
    /// The answer to reset (ISO 14443-4 contactless card through a PC/SC reader).
    static Bytes atr();

    void setHandler(std::uint8_t ins, Handler handler);

    // For handlers (the lock is held while they run).
    void setSecureMessaging(std::unique_ptr<CardSecureMessaging> sm);
    CardSecureMessaging* secureMessaging() { return sm_.get(); }
    /// Grants access to the application's files (after BAC, PACE).
    void setAccessGranted(bool granted) { accessGranted_ = granted; }
    bool accessGranted() const { return accessGranted_; }
    Bytes randomBytes(std::size_t count) {
        return config_.randomSource ? config_.randomSource(count) : random_.next(count);
    }
    const Config& config() const { return config_; }

    Faults& faults() { return faults_; }
    std::vector<Exchange> transcript() const;
    void clearTranscript();
    /// Number of completed BAC runs.
    int bacRuns() const;

  private:
    enum class Selected { None, MasterFile, Application };

    ResponseAPDU dispatch(const CommandAPDU& command);
    ResponseAPDU select(const CommandAPDU& command);
    ResponseAPDU readBinary(const CommandAPDU& command);
    /// READ BINARY with the odd instruction B1 (offset in a 54 object, data in a 53 object).
    ResponseAPDU readBinaryOdd(const CommandAPDU& command);
    ResponseAPDU readSelected(std::size_t offset, std::size_t maxCount);
    ResponseAPDU getChallenge(const CommandAPDU& command);
    ResponseAPDU mutualAuthenticate(const CommandAPDU& command);
    Bytes respond(const ResponseAPDU& plain, bool secured);
    Bytes protectAnswer(const ResponseAPDU& plain, bool secured);
    void endSession();

    mutable std::recursive_mutex mutex_;
    Config config_;
    Faults faults_;
    std::map<std::uint8_t, Handler> handlers_;
    cardcrypto::DeterministicRandom random_;
    std::unique_ptr<CardSecureMessaging> sm_;
    std::optional<std::unique_ptr<CardSecureMessaging>> pendingSm_;  // installed by the command under way
    bool inCommand_ = false;
    bool accessGranted_ = false;
    Selected selectedDf_ = Selected::None;
    std::optional<std::uint16_t> selectedEf_;
    Bytes challenge_;
    std::uint8_t currentIns_ = 0;
    int bacRuns_ = 0;
    std::vector<Exchange> transcript_;
};

}  // namespace kyrel::simchip
