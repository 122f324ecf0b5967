/*
 * Emulates an eMRTD chip behind one entry point: transmit parses the raw APDU under a mutex,
 * checks CLA and secure messaging, unwraps if needed, dispatches by INS through a handler table
 * and protects the answer. The table starts with SELECT, both READ BINARY forms, GET CHALLENGE and
 * MUTUAL AUTHENTICATE, and setHandler can add to it or replace entries. A session installed while
 * a handler runs waits in pendingSm_ until that command's answer has gone out. The faults_
 * settings can inject statuses, refuse extended lengths, hide EF.CardAccess, cap read lengths or
 * corrupt MACs. Every exchange is recorded in the transcript.
 */
#include "sandbox/chip/card/SimulatedChip.h"

#include <openssl/crypto.h>

namespace kyrel::simchip {

namespace cc = cardcrypto;

// random_ reads config_ after the move, which works only while config_ is declared before random_.
SimulatedChip::SimulatedChip(Config config) : config_(std::move(config)), random_(config_.randomSeed) {
    handlers_[0xA4] = [](SimulatedChip& c, const CommandAPDU& a) { return c.select(a); };
    handlers_[0xB0] = [](SimulatedChip& c, const CommandAPDU& a) { return c.readBinary(a); };
    handlers_[0xB1] = [](SimulatedChip& c, const CommandAPDU& a) { return c.readBinaryOdd(a); };
    handlers_[0x84] = [](SimulatedChip& c, const CommandAPDU& a) { return c.getChallenge(a); };
    handlers_[0x82] = [](SimulatedChip& c, const CommandAPDU& a) { return c.mutualAuthenticate(a); };
}

Bytes SimulatedChip::atr() {
    return {0x3B, 0x80, 0x80, 0x01, 0x01};
}

// Besides ending any session, this drops the selected DF, so the next file SELECT counts as being
// in the master file.
void SimulatedChip::reset() {
    std::lock_guard lock(mutex_);
    endSession();
    selectedDf_ = Selected::None;
}

// Clears the challenge as well, so a BAC after any session end needs a fresh GET CHALLENGE.
void SimulatedChip::endSession() {
    sm_.reset();
    pendingSm_.reset();
    accessGranted_ = false;
    selectedEf_.reset();
    challenge_.clear();
}

// The same INS key replaces a built-in handler; CardSecurityProtocols::install is expected to use
// this.
void SimulatedChip::setHandler(std::uint8_t ins, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[ins] = std::move(handler);
}

// Inside a handler the new session is only parked, so the command's own answer is still protected
// by the old one or left plain.
void SimulatedChip::setSecureMessaging(std::unique_ptr<CardSecureMessaging> sm) {
    std::lock_guard lock(mutex_);
    if (inCommand_)
        pendingSm_ = std::move(sm);
    else
        sm_ = std::move(sm);
}

// Returns a copy under the lock, so callers can read it while other threads transmit.
std::vector<SimulatedChip::Exchange> SimulatedChip::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

void SimulatedChip::clearTranscript() {
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

int SimulatedChip::bacRuns() const {
    std::lock_guard lock(mutex_);
    return bacRuns_;
}

Bytes SimulatedChip::transmit(ByteView bytes) {
    std::lock_guard lock(mutex_);
    Exchange exchange;
    exchange.command.assign(bytes.begin(), bytes.end());
    auto command = CommandAPDU::parse(bytes);
    Bytes response;
    // Both an unparsable APDU and a refused extended one answer 6700, and neither sets
    // exchange.ins.
    if (!command || (command->extended && faults_.refuseExtendedLength)) {
        response = ResponseAPDU::status(sw::kWrongLength).bytes();
    } else {
        exchange.ins = command->ins;
        currentIns_ = command->ins;
        // Secure messaging counts only when both 0x0C bits are set; CLA 0x04 or 0x08 alone is
        // handled as plain.
        const bool secured = (command->cla & 0x0C) == 0x0C;
        exchange.secured = secured;
        // Any bit outside 0x1C is refused, which leaves 00, 0C, the chaining bit 10 and their
        // combinations.
        if ((command->cla & ~0x1C) != 0) {
            response = ResponseAPDU::status(sw::kClaNotSupported).bytes();
        } else if (secured && !sm_) {
            response = ResponseAPDU::status(sw::kSMDataObjectsMissing).bytes();
        } else if (secured) {
            // unwrapCommand yields either an error status or the plain inner command.
            auto unwrapped = sm_->unwrapCommand(*command);
            if (auto* status = std::get_if<std::uint16_t>(&unwrapped)) {
                // A wrong MAC or bad cryptogram ends the session.
                endSession();
                response = ResponseAPDU::status(*status).bytes();
            } else {
                response = respond(dispatch(std::get<CommandAPDU>(unwrapped)), true);
            }
        } else {
            // A plain command during a session ends the session (ICAO 9303-11)
            // and is then handled in plain, as a new access control begins so.
            if (sm_) endSession();
            // The plain command is dispatched only after the session is gone, so a SELECT or GET
            // CHALLENGE starting a new BAC sees the card unauthenticated.
            response = respond(dispatch(*command), false);
        }
    }
    exchange.response = response;
    transcript_.push_back(std::move(exchange));
    return response;
}

// Protection happens before the parked session is promoted; doing it the other way round would
// wrap the BAC answer in the keys it has just sent.
Bytes SimulatedChip::respond(const ResponseAPDU& plain, bool secured) {
    // The session in force when the command arrived protects its answer; a
    // session a handler installed takes over from the next command on.
    Bytes out = protectAnswer(plain, secured);
    if (pendingSm_) {
        sm_ = std::move(*pendingSm_);
        pendingSm_.reset();
    }
    return out;
}

Bytes SimulatedChip::protectAnswer(const ResponseAPDU& plain, bool secured) {
    if (!secured || !sm_) return plain.bytes();
    // Error answers other than 62xx go out unwrapped unless the fault asks otherwise; skipResponse
    // lets the session account for the answer it did not wrap.
    if (plain.sw != sw::kSuccess && (plain.sw >> 8) != 0x62 && !faults_.wrapErrorsInSecureMessaging) {
        sm_->skipResponse();
        return plain.bytes();
    }
    // corruptResponseMac corrupts every answer; corruptNextResponseMacs counts down and corrupts
    // only that many.
    bool corrupt = faults_.corruptResponseMac;
    if (faults_.corruptNextResponseMacs > 0) {
        --faults_.corruptNextResponseMacs;
        corrupt = true;
    }
    // The last argument is whether the INS is odd, e.g. true for B1.
    return sm_->wrapResponse(plain, corrupt, (currentIns_ & 0x01) != 0).bytes();
}

ResponseAPDU SimulatedChip::dispatch(const CommandAPDU& command) {
    // Queued statuses win over everything, even an unknown INS, and are used up one per dispatched
    // command.
    if (!faults_.nextStatuses.empty()) {
        const std::uint16_t status = faults_.nextStatuses.front();
        faults_.nextStatuses.pop_front();
        return ResponseAPDU::status(status);
    }
    if (auto forced = faults_.statusForIns.find(command.ins); forced != faults_.statusForIns.end())
        return ResponseAPDU::status(forced->second);
    auto handler = handlers_.find(command.ins);
    if (handler == handlers_.end()) return ResponseAPDU::status(sw::kInsNotSupported);
    // This flag is what makes setSecureMessaging park a session instead of installing it.
    inCommand_ = true;
    ResponseAPDU answer = handler->second(*this, command);
    inCommand_ = false;
    return answer;
}

ResponseAPDU SimulatedChip::select(const CommandAPDU& c) {
    // Selection by AID succeeds only for the eMRTD application and resets the EF, so reads need a
    // new file SELECT.
    if (c.p1 == 0x04) {
        if (c.data != kEmrtdAid) return ResponseAPDU::status(sw::kFileNotFound);
        selectedDf_ = Selected::Application;
        selectedEf_.reset();
        return {};
    }
    if ((c.p1 == 0x00 || c.p1 == 0x02) && c.data.size() == 2) {
        const std::uint16_t id = static_cast<std::uint16_t>((c.data[0] << 8) | c.data[1]);
        // 3F00 is accepted only with P1 00; with P1 02 it is looked up as an ordinary file ID.
        if (c.p1 == 0x00 && id == 0x3F00) {
            selectedDf_ = Selected::MasterFile;
            selectedEf_.reset();
            return {};
        }
        if (selectedDf_ == Selected::Application) {
            // The existence check comes first, so an unknown file answers 6A82 even before BAC,
            // while a known one answers 6982.
            if (!config_.applicationFiles.count(id)) return ResponseAPDU::status(sw::kFileNotFound);
            if (!accessGranted_) return ResponseAPDU::status(sw::kSecurityStatusNotSatisfied);
        } else {
            // Nothing selected yet counts as the master file.
            const bool hidden = id == fid::kCardAccess && faults_.bacOnly;
            if (!config_.masterFiles.count(id) || hidden) return ResponseAPDU::status(sw::kFileNotFound);
        }
        selectedEf_ = id;
        return {};
    }
    return ResponseAPDU::status(sw::kIncorrectP1P2);
}

ResponseAPDU SimulatedChip::readBinary(const CommandAPDU& c) {
    if (c.p1 & 0x80)
        return ResponseAPDU::status(sw::kIncorrectP1P2);  // short file identifiers are not offered
    // P1 bit 8 is refused above, so the offset is 15 bits from P1 P2 (at most 7FFF); without Le up
    // to 256 bytes are read.
    return readSelected((static_cast<std::size_t>(c.p1) << 8) | c.p2, c.ne.value_or(256));
}

ResponseAPDU SimulatedChip::readBinaryOdd(const CommandAPDU& c) {
    // P1 P2 00 00: the current EF. The offset comes in a 54 object (1 to 3
    // bytes); the answer wraps the data in a 53 object within Le.
    if (c.p1 != 0 || c.p2 != 0) return ResponseAPDU::status(sw::kIncorrectP1P2);
    // The data must be exactly one 54 object with a 1- to 3-byte value; e.g. 54 02 01 00 asks for
    // offset 256.
    if (c.data.size() < 3 || c.data[0] != 0x54 || c.data[1] < 1 || c.data[1] > 3 ||
        c.data.size() != 2u + c.data[1])
        return ResponseAPDU::status(sw::kWrongData);
    std::size_t offset = 0;
    for (std::size_t i = 2; i < c.data.size(); ++i) offset = (offset << 8) | c.data[i];
    const std::size_t ne = c.ne.value_or(256);
    if (ne < 3) return ResponseAPDU::status(sw::kWrongLength);
    // Leaves room for the 53 tag and its length field. For Le 256: 254 is at least 0x80, so 253,
    // giving 53 81 FD plus 253 bytes = 256.
    std::size_t room = ne - 2;
    if (room >= 0x80) room = ne - 3;
    if (room >= 0x100) room = ne - 4;
    ResponseAPDU plain = readSelected(offset, room);
    if (plain.sw != sw::kSuccess) return plain;
    Bytes wrapped{0x53};
    const std::size_t n = plain.data.size();
    if (n >= 0x100)
        wrapped.insert(wrapped.end(),
                       {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    else if (n >= 0x80)
        wrapped.insert(wrapped.end(), {0x81, static_cast<std::uint8_t>(n)});
    else
        wrapped.push_back(static_cast<std::uint8_t>(n));
    wrapped.insert(wrapped.end(), plain.data.begin(), plain.data.end());
    return {std::move(wrapped), sw::kSuccess};
}

ResponseAPDU SimulatedChip::readSelected(std::size_t offset, std::size_t maxCount) {
    // 6986: no EF is current, e.g. right after a DF or AID select or after a session ended.
    if (!selectedEf_) return ResponseAPDU::status(0x6986);
    const auto& files = selectedDf_ == Selected::Application ? config_.applicationFiles : config_.masterFiles;
    auto file = files.find(*selectedEf_);
    if (file == files.end()) return ResponseAPDU::status(sw::kFileNotFound);
    // Access is checked again here, since the file may have been selected under a session that no
    // longer grants it.
    if (selectedDf_ == Selected::Application && !accessGranted_)
        return ResponseAPDU::status(sw::kSecurityStatusNotSatisfied);
    const Bytes& content = file->second;
    // An offset equal to the file size also fails, so a reader must stop exactly at the end.
    if (offset >= content.size()) return ResponseAPDU::status(sw::kWrongP1P2);
    std::size_t count = std::min(maxCount, content.size() - offset);
    // A maxReadLength of zero means no cap; otherwise every read returns at most that many bytes.
    if (faults_.maxReadLength) count = std::min(count, faults_.maxReadLength);
    return {Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                  content.begin() + static_cast<std::ptrdiff_t>(offset + count)),
            sw::kSuccess};
}

ResponseAPDU SimulatedChip::getChallenge(const CommandAPDU& c) {
    // Le must be exactly 8; each call replaces the stored challenge.
    if (c.ne != 8) return ResponseAPDU::status(sw::kWrongLength);
    challenge_ = randomBytes(8);
    return {challenge_, sw::kSuccess};
}

ResponseAPDU SimulatedChip::mutualAuthenticate(const CommandAPDU& c) {
    if (challenge_.empty()) return ResponseAPDU::status(sw::kConditionsNotSatisfied);
    // The challenge is taken before any check, so every attempt, failed or not, needs a new GET
    // CHALLENGE; clear() makes the moved-from vector surely empty.
    Bytes rndIcc = std::move(challenge_);
    challenge_.clear();
    // 40 bytes: a 32-byte cryptogram then an 8-byte retail MAC.
    if (c.data.size() != 40) return ResponseAPDU::status(sw::kWrongLength);

    // The key seed is the first 16 bytes of SHA-1 over the MRZ key; KDF counter 1 gives the
    // encryption key and counter 2 the MAC key.
    Bytes seed = cc::sha1(asBytes(config_.mrzKey));
    seed.resize(16);
    const Bytes kEnc = cc::deriveKey(seed, cc::KdfCipher::TripleDES, 128, 1);
    const Bytes kMac = cc::deriveKey(seed, cc::KdfCipher::TripleDES, 128, 2);
    const ByteView eIfd = ByteView(c.data).subspan(0, 32);
    const ByteView mIfd = ByteView(c.data).subspan(32, 8);
    const Bytes expectedMac = cc::retailMac(kMac, cc::pad(eIfd, 8));
    // The MAC is compared in constant time and before any decryption.
    if (expectedMac.size() != 8 || CRYPTO_memcmp(expectedMac.data(), mIfd.data(), 8) != 0)
        return ResponseAPDU::status(sw::kAuthenticationFailed);
    // The plaintext is RND.IFD (8) | RND.ICC (8) | K.IFD (16); bytes 8 to 15 must equal the
    // challenge issued.
    const Bytes s = cc::des3Cbc(false, kEnc, Bytes(8, 0), eIfd);
    if (s.size() != 32 || !std::equal(rndIcc.begin(), rndIcc.end(), s.begin() + 8))
        return ResponseAPDU::status(sw::kAuthenticationFailed);
    const Bytes rndIfd(s.begin(), s.begin() + 8);
    const Bytes kIfd(s.begin() + 16, s.end());

    const Bytes kIcc = randomBytes(16);
    // The reply swaps the nonces, RND.ICC | RND.IFD | K.ICC, encrypted and followed by its MAC: 32
    // + 8 = 40 bytes.
    Bytes r = rndIcc;
    r.insert(r.end(), rndIfd.begin(), rndIfd.end());
    r.insert(r.end(), kIcc.begin(), kIcc.end());
    Bytes answer = cc::des3Cbc(true, kEnc, Bytes(8, 0), r);
    const Bytes mIcc = cc::retailMac(kMac, cc::pad(answer, 8));
    answer.insert(answer.end(), mIcc.begin(), mIcc.end());

    // The session seed is K.IFD XOR K.ICC, and the send sequence counter is the last 4 bytes of
    // RND.ICC followed by the last 4 of RND.IFD.
    Bytes sessionSeed(16);
    for (std::size_t i = 0; i < 16; ++i) sessionSeed[i] = kIfd[i] ^ kIcc[i];
    Bytes ssc(rndIcc.begin() + 4, rndIcc.end());
    ssc.insert(ssc.end(), rndIfd.begin() + 4, rndIfd.end());
    // The answer itself goes out in plain; the session starts with the next command.
    setSecureMessaging(std::make_unique<CardSecureMessaging>(
        CardSecureMessaging::Cipher::TripleDES, cc::deriveKey(sessionSeed, cc::KdfCipher::TripleDES, 128, 1),
        cc::deriveKey(sessionSeed, cc::KdfCipher::TripleDES, 128, 2), ssc));
    // Access counts as granted at once, but the keys take effect only from the next command, as
    // respond promotes them.
    accessGranted_ = true;
    ++bacRuns_;
    return {answer, sw::kSuccess};
}

}  // namespace kyrel::simchip
