/*
 * Emulates a contactless passport chip that runs PACE through OpenPACE and then answers under
 * secure messaging. All state lives in Impl behind one mutex that each public method takes.
 * transmit parses a command and either dispatches it plain or checks and unwraps a
 * secure-messaging command, dispatches the inner command and wraps its answer. A reader must send
 * MSE:SET AT and four GENERAL AUTHENTICATE steps before EF.COM and DG1 become readable, while
 * EF.CardAccess is readable in plain. PACE and secure-messaging errors, plain commands during a
 * session, and a reset all end the session.
 */
#include "sandbox/openpace/OpenPaceCard.h"

#include <eac/eac.h>
#include <eac/objects.h>
#include <eac/pace.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "sandbox/chip/card/CardApdu.h"

namespace kyrel::openpace {

using simchip::CommandAPDU;
using simchip::ResponseAPDU;
namespace sw = simchip::sw;

namespace {

// BUF_MEM_clear_free wipes buffers that held nonces or keys before freeing them.
struct BufFree {
    void operator()(BUF_MEM* b) const { BUF_MEM_clear_free(b); }
};
using Buf = std::unique_ptr<BUF_MEM, BufFree>;

// Returns null when allocation fails; an empty input gives a zero-length buffer.
Buf bufOf(ByteView bytes) {
    Buf b(BUF_MEM_new());
    if (!b || !BUF_MEM_grow(b.get(), bytes.size())) return nullptr;
    if (!bytes.empty()) std::memcpy(b->data, bytes.data(), bytes.size());
    b->length = bytes.size();
    return b;
}

// Null, as from a failed OpenPACE step, yields an empty vector.
Bytes bytesOf(const BUF_MEM* b) {
    if (!b) return {};
    const auto* p = reinterpret_cast<const std::uint8_t*>(b->data);
    return Bytes(p, p + b->length);
}

// One-byte tag with a BER length: below 0x80 one octet, below 0x100 0x81 and one octet, else 0x82
// and two, e.g. 0x90 bytes give 81 90 and 0x123 give 82 01 23. Only two length octets exist, so
// values must stay below 0x10000.
Bytes tlv(std::uint8_t tag, ByteView value) {
    const std::size_t n = value.size();
    // Written into a buffer of its final size: growing a short vector byte by byte at -O3 makes
    // GCC 12 warn about copies past its end that cannot happen.
    const std::size_t head = n >= 0x100 ? 4 : n >= 0x80 ? 3 : 2;
    Bytes out(head + n);
    out[0] = tag;
    if (n >= 0x100) {
        out[1] = 0x82;
        out[2] = static_cast<std::uint8_t>(n >> 8);
        out[3] = static_cast<std::uint8_t>(n);
    } else if (n >= 0x80) {
        out[1] = 0x81;
        out[2] = static_cast<std::uint8_t>(n);
    } else {
        out[1] = static_cast<std::uint8_t>(n);
    }
    std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(head));
    return out;
}

void append(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Returns the first object with the tag, or nullptr.
const Bytes* find(const std::vector<std::pair<std::uint8_t, Bytes>>& objs, std::uint8_t tag) {
    for (const auto& [t, v] : objs)
        if (t == tag) return &v;
    return nullptr;
}

// EAC_init runs once per process however many cards are made.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { EAC_init(); });
}

}  // namespace

struct OpenPaceCard::Impl {
    Options options;
    // Resolved in the constructor and used to initialise each PACE run.
    int protocolNid = NID_undef;
    mutable std::mutex mutex;

    enum class Selected { None, MasterFile, Application };
    // The selected DF decides which EFs SELECT accepts; selectedEf is what READ BINARY reads.
    Selected selectedDf = Selected::None;
    std::optional<std::uint16_t> selectedEf;

    // The PACE run in progress, or the session it made.
    EAC_CTX* ctx = nullptr;
    // Owned by this object and freed only through endSession.
    PACE_SEC* secret = nullptr;
    // Next GENERAL AUTHENTICATE step expected, 1 to 4; 0 means no run is in progress, either none
    // started or one finished.
    int step = 0;
    Buf readerEphemeral;  // the reader's step-3 value as received, for our token
    // Set once step 4 succeeds; secure-messaging commands are accepted only while it is true.
    bool secured = false;
    int paceRuns = 0;
    int refusedTokens = 0;
    int brokenSessions = 0;

    ~Impl() { endSession(); }

    // Frees the PACE objects and forgets the session, but keeps the file selection, which reset()
    // clears separately.
    void endSession() {
        if (ctx) EAC_CTX_clear_free(ctx);
        if (secret) PACE_SEC_clear_free(secret);
        ctx = nullptr;
        secret = nullptr;
        readerEphemeral.reset();
        step = 0;
        secured = false;
    }

    // Rebuilt from options on each call, so reads always see the current option values.
    std::map<std::uint16_t, Bytes> applicationFiles() const {
        return {{0x011E, options.efCom}, {0x0101, options.dg1}};
    }

    Bytes cardAccess() const {
        // SET { SEQUENCE { OID, INTEGER 2, INTEGER parameterId } }: one PACEInfo.
        ASN1_OBJECT* object = OBJ_txt2obj(options.paceOid.c_str(), 1);
        // i2d with a null output only measures, and the second call writes; an OID OpenSSL cannot
        // resolve leaves it empty.
        Bytes oid(object ? static_cast<std::size_t>(i2d_ASN1_OBJECT(object, nullptr)) : 0);
        unsigned char* p = oid.data();
        if (object) i2d_ASN1_OBJECT(object, &p);
        ASN1_OBJECT_free(object);
        Bytes entry = oid;
        // Both INTEGERs are one byte long, so parameterId is cut to its low byte, and every length
        // stays in short form.
        append(entry, Bytes{0x02, 0x01, 0x02, 0x02, 0x01, static_cast<std::uint8_t>(options.parameterId)});
        return tlv(0x31, tlv(0x30, entry));
    }

    // --- Plain commands ------------------------------------------------------------

    ResponseAPDU dispatch(const CommandAPDU& c) {
        // Commands unwrapped from secure messaging arrive here exactly like plain ones; the INS
        // alone picks the handler.
        switch (c.ins) {
            case 0xA4:
                return select(c);
            case 0xB0:
                return readBinary(c);
            case 0x22:
                return manageSecurityEnvironment(c);
            case 0x86:
                return generalAuthenticate(c);
            default:
                return ResponseAPDU::status(sw::kInsNotSupported);
        }
    }

    ResponseAPDU select(const CommandAPDU& c) {
        static const Bytes kAid{0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01};
        // P1 04 selects the application by name and clears any EF selection; any other name is not
        // found.
        if (c.p1 == 0x04) {
            if (c.data != kAid) return ResponseAPDU::status(sw::kFileNotFound);
            selectedDf = Selected::Application;
            selectedEf.reset();
            return {};
        }
        // Otherwise a two-byte file identifier with P1 00 or 02 is needed; 3F00 with P1 00 returns
        // to the master file.
        if ((c.p1 != 0x00 && c.p1 != 0x02) || c.data.size() != 2)
            return ResponseAPDU::status(sw::kIncorrectP1P2);
        const std::uint16_t id = static_cast<std::uint16_t>((c.data[0] << 8) | c.data[1]);
        if (c.p1 == 0x00 && id == 0x3F00) {
            selectedDf = Selected::MasterFile;
            selectedEf.reset();
            return {};
        }
        // Inside the application only EF.COM and DG1 exist, and both need a secured session;
        // elsewhere only EF.CardAccess can be selected.
        if (selectedDf == Selected::Application) {
            if (!applicationFiles().count(id)) return ResponseAPDU::status(sw::kFileNotFound);
            if (!secured) return ResponseAPDU::status(sw::kSecurityStatusNotSatisfied);
        } else if (id != 0x011C) {
            return ResponseAPDU::status(sw::kFileNotFound);
        }
        selectedEf = id;
        return {};
    }

    ResponseAPDU readBinary(const CommandAPDU& c) {
        // P1 bit 8 would mean short-file-identifier addressing, which is refused, as is reading
        // with no EF selected.
        if (!selectedEf || (c.p1 & 0x80)) return ResponseAPDU::status(sw::kIncorrectP1P2);
        const Bytes file = *selectedEf == 0x011C ? cardAccess() : applicationFiles().at(*selectedEf);
        // Offset takes 15 bits from P1 and P2, e.g. P1 01, P2 20 reads from 288; an offset equal
        // to the size reads nothing.
        const std::size_t offset = (static_cast<std::size_t>(c.p1) << 8) | c.p2;
        if (offset > file.size()) return ResponseAPDU::status(sw::kWrongP1P2);
        const std::size_t count = std::min(c.ne.value_or(256), file.size() - offset);
        ResponseAPDU answer{
            Bytes(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + count)),
            sw::kSuccess};
        // A short answer still returns its data, with the end-of-file status, e.g. 44 bytes left
        // at offset 256 of a 300-byte file with Ne 256.
        if (count < c.ne.value_or(256)) answer.sw = sw::kEndOfFile;
        return answer;
    }

    // --- PACE ----------------------------------------------------------------------------

    ResponseAPDU manageSecurityEnvironment(const CommandAPDU& c) {
        // DO 80 must hold the configured OID's content bytes, its DER form without the two-byte
        // tag and length, and DO 83 must be reference 01.
        if (c.p1 != 0xC1 || c.p2 != 0xA4) return ResponseAPDU::status(sw::kIncorrectP1P2);
        auto objs = simchip::dataObjects(c.data);
        if (!objs) return ResponseAPDU::status(sw::kWrongData);
        const Bytes* oid = find(*objs, 0x80);
        const Bytes* reference = find(*objs, 0x83);
        ASN1_OBJECT* expected = OBJ_txt2obj(options.paceOid.c_str(), 1);
        Bytes der(expected ? static_cast<std::size_t>(i2d_ASN1_OBJECT(expected, nullptr)) : 0);
        unsigned char* p = der.data();
        if (expected) i2d_ASN1_OBJECT(expected, &p);
        ASN1_OBJECT_free(expected);
        if (!oid || der.size() < 2 || *oid != Bytes(der.begin() + 2, der.end()) || !reference ||
            *reference != Bytes{0x01})
            return ResponseAPDU::status(sw::kWrongData);
        // A new MSE drops any earlier run or session before starting over, even if the new setup
        // then fails.
        endSession();
        ctx = EAC_CTX_new();
        // The password is the MRZ: its encoding for PACE is SHA-1 of the access key text,
        // which OpenPACE takes as a raw secret.
        std::uint8_t digest[SHA_DIGEST_LENGTH];
        // PACE_RAW hands the 20-byte SHA-1 over unchanged as the secret.
        SHA1(reinterpret_cast<const unsigned char*>(options.mrzKey.data()), options.mrzKey.size(), digest);
        secret = PACE_SEC_new(reinterpret_cast<const char*>(digest), sizeof digest, PACE_RAW);
        if (!ctx || !secret || EAC_CTX_init_pace(ctx, protocolNid, options.parameterId) != 1) {
            endSession();
            return ResponseAPDU::status(sw::kWrongData);
        }
        ctx->tr_version = EAC_TR_VERSION_2_02;
        step = 1;
        return {};
    }

    // Every PACE or secure-messaging error ends the session, so the reader must restart from MSE.
    ResponseAPDU fail(std::uint16_t status) {
        endSession();
        return ResponseAPDU::status(status);
    }

    // Each command carries one 0x7C object whose inner objects depend on the step. Steps 1 to 3
    // must set the chaining bit 0x10 in CLA, and the last step must not.
    ResponseAPDU generalAuthenticate(const CommandAPDU& c) {
        // After success step is 0, so a stray GENERAL AUTHENTICATE is refused without ending the
        // session.
        if (!ctx || step == 0) return ResponseAPDU::status(sw::kConditionsNotSatisfied);
        const bool chained = (c.cla & 0x10) != 0;
        auto outer = simchip::dataObjects(c.data);
        if (!outer || outer->size() != 1 || outer->front().first != 0x7C) return fail(sw::kWrongData);
        auto objs = simchip::dataObjects(outer->front().second);
        if (!objs) return fail(sw::kWrongData);
        switch (step) {
            case 1: {
                // Step 1 expects an empty 0x7C and answers with the encrypted nonce in 0x80.
                if (!objs->empty() || !chained) return fail(sw::kWrongData);
                Buf z(PACE_STEP1_enc_nonce(ctx, secret));
                if (!z) return fail(sw::kWrongData);
                step = 2;
                return {tlv(0x7C, tlv(0x80, bytesOf(z.get()))), sw::kSuccess};
            }
            case 2: {
                const Bytes* theirs = find(*objs, 0x81);
                if (!theirs || !chained) return fail(sw::kWrongData);
                // Step 2 maps the generator from the reader's 0x81 data and answers with the
                // card's mapping data in 0x82.
                Buf mine(PACE_STEP3A_generate_mapping_data(ctx));
                Buf in = bufOf(*theirs);
                if (!mine || !in || PACE_STEP3A_map_generator(ctx, in.get()) != 1)
                    return fail(sw::kWrongData);
                step = 3;
                return {tlv(0x7C, tlv(0x82, bytesOf(mine.get()))), sw::kSuccess};
            }
            case 3: {
                const Bytes* theirs = find(*objs, 0x83);
                if (!theirs || !chained) return fail(sw::kWrongData);
                // The reader's ephemeral key is kept for step 4. Padding must come between
                // computing the shared secret and deriving keys, or the keys differ from the
                // reader's.
                Buf mine(PACE_STEP3B_generate_ephemeral_key(ctx));
                readerEphemeral = bufOf(*theirs);
                if (!mine || !readerEphemeral ||
                    PACE_STEP3B_compute_shared_secret(ctx, readerEphemeral.get()) != 1)
                    return fail(sw::kWrongData);
                padDhSecret();
                if (PACE_STEP3C_derive_keys(ctx) != 1) return fail(sw::kWrongData);
                step = 4;
                return {tlv(0x7C, tlv(0x84, bytesOf(mine.get()))), sw::kSuccess};
            }
            case 4: {
                const Bytes* token = find(*objs, 0x85);
                if (!token || chained) return fail(sw::kWrongData);
                Buf in = bufOf(*token);
                // A wrong reader token is counted apart from other failures.
                if (!in || PACE_STEP3D_verify_authentication_token(ctx, in.get()) != 1) {
                    ++refusedTokens;
                    return fail(sw::kAuthenticationFailed);
                }
                // The card's token is computed over the reader's saved ephemeral key; setting the
                // encryption context puts the derived keys in use for secure messaging.
                Buf mine(PACE_STEP3D_compute_authentication_token(ctx, readerEphemeral.get()));
                if (!mine || EAC_CTX_set_encryption_ctx(ctx, EAC_ID_PACE) != 1) return fail(sw::kWrongData);
                step = 0;
                secured = true;
                ++paceRuns;
                return {tlv(0x7C, tlv(0x86, bytesOf(mine.get()))), sw::kSuccess};
            }
            default:
                return fail(sw::kConditionsNotSatisfied);
        }
    }

    // A DH secret is an octet string of the prime's length (ICAO 9303-11 9.4.1, TR-03110-3
    // D.2.1.1), but OpenPACE drops its leading zero octets: about one DH run in 256 would
    // derive other keys than a reader that keeps them. Pad it back before the keys are made.
    void padDhSecret() {
        KA_CTX* ka = ctx->pace_ctx ? ctx->pace_ctx->ka_ctx : nullptr;
        // Only finite-field DH secrets are padded; EC contexts and missing pieces are left as they
        // are.
        if (!ka || !ka->key || !ka->shared_secret || EVP_PKEY_get_base_id(ka->key) == EVP_PKEY_EC) return;
        // For a 2048-bit prime this is 256, so a 255-byte secret moves right by one byte and gets
        // one leading zero.
        const std::size_t primeBytes = static_cast<std::size_t>(EVP_PKEY_get_size(ka->key));
        BUF_MEM* s = ka->shared_secret;
        if (s->length >= primeBytes) return;
        const std::size_t length = s->length;
        // The grow keeps the existing bytes; memmove is needed because source and destination
        // overlap.
        if (!BUF_MEM_grow_clean(s, primeBytes)) return;
        std::memmove(s->data + (primeBytes - length), s->data, length);
        std::memset(s->data, 0, primeBytes - length);
        s->length = primeBytes;
    }

    // --- Secure messaging (ICAO 9303-11 9.8, by OpenPACE's cipher and MAC) -------------

    Bytes padded(ByteView data) {
        // A failed padding step yields an empty vector.
        Buf in = bufOf(data);
        Buf out(in ? EAC_add_iso_pad(ctx, in.get()) : nullptr);
        return bytesOf(out.get());
    }

    std::optional<Bytes> mac(ByteView paddedData) {
        Buf in = bufOf(paddedData);
        // Gives nullopt on failure, so a failed MAC never compares equal to DO 8E.
        Buf out(in ? EAC_authenticate(ctx, in.get()) : nullptr);
        if (!out) return std::nullopt;
        return bytesOf(out.get());
    }

    Bytes securedExchange(const CommandAPDU& c) {
        // The counter steps once for the command and once for its answer.
        EAC_increment_ssc(ctx);
        // A failed parse and a missing DO 8E both end at the check below.
        auto objs = simchip::dataObjects(c.data);
        const Bytes* do87 = objs ? find(*objs, 0x87) : nullptr;
        const Bytes* do97 = objs ? find(*objs, 0x97) : nullptr;
        const Bytes* do8e = objs ? find(*objs, 0x8E) : nullptr;
        if (!do8e) {
            ++brokenSessions;
            return fail(sw::kSMDataObjectsMissing).bytes();
        }
        // The MAC input is the padded header with CLA as received, then DO 87 and DO 97 re-encoded
        // from their values, with the whole padded again.
        Bytes m = padded(Bytes{static_cast<std::uint8_t>(c.cla), c.ins, c.p1, c.p2});
        if (do87) append(m, tlv(0x87, *do87));
        if (do97) append(m, tlv(0x97, *do97));
        auto expected = mac(padded(m));
        if (!expected || *expected != *do8e) {
            ++brokenSessions;
            return fail(sw::kSMDataObjectsIncorrect).bytes();
        }

        CommandAPDU plain;
        // Clearing CLA bits 0x0C gives the inner command its plain class.
        plain.cla = static_cast<std::uint8_t>(c.cla & ~0x0C);
        plain.ins = c.ins;
        plain.p1 = c.p1;
        plain.p2 = c.p2;
        if (do87) {
            // DO 87 starts with padding-indicator byte 01 before the cryptogram; other values are
            // refused.
            if (do87->empty() || (*do87)[0] != 0x01) return fail(sw::kSMDataObjectsIncorrect).bytes();
            Buf cryptogram = bufOf(ByteView(*do87).subspan(1));
            Buf decrypted(cryptogram ? EAC_decrypt(ctx, cryptogram.get()) : nullptr);
            Buf unpadded(decrypted ? EAC_remove_iso_pad(decrypted.get()) : nullptr);
            if (!unpadded) return fail(sw::kSMDataObjectsIncorrect).bytes();
            plain.data = bytesOf(unpadded.get());
        }
        if (do97) {
            std::size_t le = 0;
            // Le is read big-endian, and zero means the maximum for its width: 00 gives 256, 00 00
            // gives 65536, 10 gives 16.
            for (std::uint8_t b : *do97) le = (le << 8) | b;
            plain.ne = le == 0 ? (do97->size() > 1 ? 65536 : 256) : le;
        }
        const ResponseAPDU answer = dispatch(plain);
        // A command such as MSE ends the session inside dispatch, so its answer goes back
        // unprotected because no keys remain.
        if (!secured) return answer.bytes();  // the command ended the session

        EAC_increment_ssc(ctx);
        Bytes objectsOut;
        if (!answer.data.empty()) {
            Buf in = bufOf(padded(answer.data));
            Buf encrypted(in ? EAC_encrypt(ctx, in.get()) : nullptr);
            Bytes value{0x01};
            append(value, bytesOf(encrypted.get()));
            append(objectsOut, tlv(0x87, value));
        }
        // DO 99 carries the inner status; once the answer is protected, the outer status is always
        // success.
        append(objectsOut, tlv(0x99, Bytes{static_cast<std::uint8_t>(answer.sw >> 8),
                                           static_cast<std::uint8_t>(answer.sw & 0xFF)}));
        // The response MAC covers the padded DO 87 and DO 99 exactly as sent.
        auto cc = mac(padded(objectsOut));
        if (!cc) return fail(sw::kSMDataObjectsIncorrect).bytes();
        append(objectsOut, tlv(0x8E, *cc));
        return ResponseAPDU{objectsOut, sw::kSuccess}.bytes();
    }

    Bytes transmit(ByteView bytes) {
        auto command = CommandAPDU::parse(bytes);
        // An unparsable command gets a wrong-length status without touching the session.
        if (!command) return ResponseAPDU::status(sw::kWrongLength).bytes();
        // Both bits 0x0C set mark secure messaging with an authenticated header; without a session
        // it is refused and counted, and nothing else changes.
        if ((command->cla & 0x0C) == 0x0C) {
            if (!secured) {
                ++brokenSessions;
                return ResponseAPDU::status(sw::kSMDataObjectsMissing).bytes();
            }
            return securedExchange(*command);
        }
        // A plain command ends a session (ICAO 9303-11) and is then handled in plain.
        if (secured) endSession();
        return dispatch(*command).bytes();
    }
};

// Built through shared_ptr because card() relies on weak_from_this, which gives an empty pointer
// for objects not owned by one.
std::shared_ptr<OpenPaceCard> OpenPaceCard::create(Options options) {
    return std::shared_ptr<OpenPaceCard>(new OpenPaceCard(std::move(options)));
}

OpenPaceCard::OpenPaceCard(Options options) : impl_(std::make_unique<Impl>()) {
    // OpenPACE is initialised before the OID lookup; an OID that does not resolve makes the
    // constructor throw.
    initLibrary();
    impl_->options = std::move(options);
    impl_->protocolNid = OBJ_txt2nid(impl_->options.paceOid.c_str());
    if (impl_->protocolNid == NID_undef)
        throw std::runtime_error("OpenPACE does not know " + impl_->options.paceOid);
}

OpenPaceCard::~OpenPaceCard() = default;

Bytes OpenPaceCard::transmit(ByteView command) {
    std::lock_guard lock(impl_->mutex);
    return impl_->transmit(command);
}

void OpenPaceCard::reset() {
    std::lock_guard lock(impl_->mutex);
    // A reset during a session counts as a broken one; the reset also clears the file selection.
    if (impl_->secured) ++impl_->brokenSessions;
    impl_->endSession();
    impl_->selectedDf = Impl::Selected::None;
    impl_->selectedEf.reset();
}

simchip::VpcdBridge::Card OpenPaceCard::card() {
    // The callbacks hold a weak pointer, so they do not keep the card alive; once it is gone,
    // commands get the fixed status 6F 00.
    std::weak_ptr<OpenPaceCard> weak = weak_from_this();
    return {[weak](ByteView command) {
                auto self = weak.lock();
                return self ? self->transmit(command) : Bytes{0x6F, 0x00};
            },
            // pcscd may power a card down and up around a new connection while the
            // connection's first commands already run (its idle power-off racing the
            // connect); the emulator is here for PACE and secure messaging, so only
            // an explicit reset clears its state. Every read begins in plain, which
            // ends a session anyway.
            [weak](simchip::VpcdBridge::Power power) {
                auto self = weak.lock();
                // Only Power::reset clears state; other power events are ignored.
                if (self && power == simchip::VpcdBridge::Power::reset) self->reset();
            },
            // ISO 14443-4 card through a PC/SC reader; no extended lengths announced.
            Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}};
}

// Counters are read under the lock because transmit updates them.
int OpenPaceCard::paceRuns() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->paceRuns;
}

int OpenPaceCard::brokenSessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->brokenSessions;
}

int OpenPaceCard::refusedTokens() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refusedTokens;
}

}  // namespace kyrel::openpace
