// PACE with ECDH generic mapping (AES-128) on every curve of the standardized
// domain parameters: the reader's whole protocol (five commands through the
// TagReader, mapping, key agreement, key derivation, tokens, session install)
// against a card that replays a transcript made for the reader's keys. The
// anchor is one ECDH derivation on the same named curve against a peer key set
// (and validated) once, as `openssl speed ecdh` measures it; PACE run and anchor
// alternate within one loop. The reader does five scalar multiplications per run;
// "ratio_to_derive" is one run's CPU time over one derivation's, both on the
// calling thread, where the whole run takes place: on a shared machine the wall
// clock also counts the time others hold the core, more often across the longer
// run ("wall_ratio" shows it).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/PACEHandler.h"
#include "kyrel/chip/SecureMessagingSessionKeyGenerator.h"
#include "kyrel/chip/TLV.h"
#include "kyrel/chip/TagReader.h"
#include "kyrel/chip/Utils.h"
#include "kyrel/platform/nfc/NFCTag.h"

namespace {

using namespace kyrel;
using namespace kyrel::nfc;

constexpr const char* kMrzKey = "T22000129364081251010318";
constexpr const char* kOid = "0.4.0.127.0.7.2.2.4.2.2";  // id-PACE-ECDH-GM-AES-CBC-CMAC-128

/// Answers each command with the next queued response.
class ReplayCard : public platform::CardTransport {
  public:
    explicit ReplayCard(const std::vector<Bytes>& answers) : answers_(answers.begin(), answers.end()) {}
    void connect() override {}
    Bytes transmit(ByteView) override {
        std::lock_guard lock(mutex_);
        Bytes next = std::move(answers_.front());
        answers_.pop_front();
        return next;
    }
    void disconnect() override {}
    std::string name() const override { return "replay card"; }

  private:
    std::mutex mutex_;
    std::deque<Bytes> answers_;
};

Bytes ok(Bytes data) {
    data.insert(data.end(), {0x90, 0x00});
    return data;
}

/// The chip's side of one PACE run for fixed reader keys, computed once.
struct Transcript {
    Bytes readerMapPriv, readerEphPriv;
    std::vector<Bytes> answers;

    explicit Transcript(int parameterId) {
        const int nid = PACEInfo::getParameterSpec(parameterId);
        EvpPkey domain = OpenSSLUtils::ecDomainParameters(nid);
        EvpPkey readerMap = OpenSSLUtils::generateKeyPair(domain.get());
        EvpPkey chipMap = OpenSSLUtils::generateKeyPair(domain.get());
        readerMapPriv = privateOf(readerMap.get());
        const Bytes nonce = crypto::randomBytes(16);
        const Bytes readerMapPub = *OpenSSLUtils::getPublicKeyData(readerMap.get());

        EvpPkey mapped = OpenSSLUtils::mapECDHGeneric(chipMap.get(), readerMapPub, nonce).parameters;
        EvpPkey readerEph = OpenSSLUtils::generateKeyPair(mapped.get());
        readerEphPriv = privateOf(readerEph.get());
        EvpPkey chipEph = OpenSSLUtils::generateKeyPair(mapped.get());
        const Bytes readerEphPub = *OpenSSLUtils::getPublicKeyData(readerEph.get());
        const Bytes chipEphPub = *OpenSSLUtils::getPublicKeyData(chipEph.get());
        EvpPkey readerEphPublic = OpenSSLUtils::decodePublicKeyFromBytes(readerEphPub, mapped.get());
        const Bytes secret = *OpenSSLUtils::computeSharedSecret(chipEph.get(), readerEphPublic.get());

        SecureMessagingSessionKeyGenerator kdf;
        const Bytes kPi =
            kdf.deriveKey(calcSHA1Hash(asBytes(kMrzKey)), "AES", 128, std::nullopt, SMSMode::PACE);
        const Bytes ksMac = kdf.deriveKey(secret, "AES", 128, std::nullopt, SMSMode::MAC);
        const auto oid = *BERTLVRecord::recordFromData(OpenSSLUtils::asn1EncodeOID(kOid));
        Bytes token = OpenSSLUtils::generateAESCMAC(
            ksMac, BERTLVRecord(0x7F49, {oid, BERTLVRecord(0x86, readerEphPub)}).data());
        token.resize(8);

        answers = {Bytes{0x90, 0x00}, ok(wrapDO(0x7C, wrapDO(0x80, AESEncrypt(kPi, nonce, Bytes(16, 0))))),
                   ok(wrapDO(0x7C, wrapDO(0x82, *OpenSSLUtils::getPublicKeyData(chipMap.get())))),
                   ok(wrapDO(0x7C, wrapDO(0x84, chipEphPub))), ok(wrapDO(0x7C, wrapDO(0x86, token)))};
    }

    static Bytes privateOf(EVP_PKEY* key) {
        BIGNUM* priv = nullptr;
        EVP_PKEY_get_bn_param(key, "priv", &priv);
        Bytes out(static_cast<std::size_t>(BN_num_bytes(priv)));
        BN_bn2bin(priv, out.data());
        BN_clear_free(priv);
        return out;
    }
};

/// One ECDH derivation with its peer key set once: the context is kept between calls.
class Derivation {
  public:
    explicit Derivation(int nid)
        : domain_(OpenSSLUtils::ecDomainParameters(nid)),
          own_(OpenSSLUtils::generateKeyPair(domain_.get())),
          peer_(OpenSSLUtils::generateKeyPair(domain_.get())),
          ctx_(EVP_PKEY_CTX_new(own_.get(), nullptr)) {
        EVP_PKEY_derive_init(ctx_);
        EVP_PKEY_derive_set_peer(ctx_, peer_.get());
    }
    ~Derivation() { EVP_PKEY_CTX_free(ctx_); }
    void run() {
        unsigned char out[80];
        std::size_t length = sizeof out;
        EVP_PKEY_derive(ctx_, out, &length);
        benchmark::DoNotOptimize(out);
    }

  private:
    EvpPkey domain_, own_, peer_;
    EVP_PKEY_CTX* ctx_;
};

/// The calling thread's CPU time.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void BM_Pace(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int parameterId = static_cast<int>(state.range(0));
    const Transcript transcript(parameterId);
    const Bytes cardAccessFile = [&] {
        Bytes entry = OpenSSLUtils::asn1EncodeOID(kOid);
        entry.insert(entry.end(), {0x02, 0x01, 0x02, 0x02, 0x01, static_cast<std::uint8_t>(parameterId)});
        return wrapDO(0x31, wrapDO(0x30, entry));
    }();
    const CardAccess cardAccess(cardAccessFile);
    Derivation derivation(PACEInfo::getParameterSpec(parameterId));
    Log::setLogLevel(LogLevel::none);
    std::chrono::nanoseconds pace{}, derive{};
    Clock::duration paceWall{}, deriveWall{};
    for (auto _ : state) {
        const auto w0 = Clock::now();
        const auto t0 = threadCpuTime();
        auto card = std::make_shared<ReplayCard>(transcript.answers);
        auto tag = std::make_shared<platform::NFCISO7816Tag>(card);
        tag->setConnected(true);
        auto reader = std::make_shared<TagReader>(tag);
        PACEHandler handler(cardAccess, reader);
        auto keys = std::make_shared<std::deque<Bytes>>(
            std::deque<Bytes>{transcript.readerMapPriv, transcript.readerEphPriv});
        handler.keyPairGenerator = [keys](const AgreementKey& domain) {
            Bytes next = keys->front();
            keys->pop_front();
            return OpenSSLUtils::keyPairFromPrivateKey(domain, next);
        };
        handler.doPACE(kMrzKey);
        if (!reader->secureMessaging) state.SkipWithError("PACE did not complete");
        const auto t1 = threadCpuTime();
        const auto w1 = Clock::now();
        derivation.run();
        const auto t2 = threadCpuTime();
        const auto w2 = Clock::now();
        pace += t1 - t0;
        derive += t2 - t1;
        paceWall += w1 - w0;
        deriveWall += w2 - w1;
    }
    const double runs = static_cast<double>(state.iterations());
    auto us = [runs](auto d) { return std::chrono::duration<double, std::micro>(d).count() / runs; };
    state.counters["pace_us"] = us(pace);
    state.counters["derive_us"] = us(derive);
    state.counters["ratio_to_derive"] = us(pace) / us(derive);
    state.counters["wall_ratio"] = us(paceWall) / us(deriveWall);
    state.SetLabel(OBJ_nid2sn(PACEInfo::getParameterSpec(parameterId)));
}

}  // namespace

// The standardized domain parameters 8 to 18: P-192, brainpoolP192r1, P-224, brainpoolP224r1, P-256,
// brainpoolP256r1, brainpoolP320r1, P-384, brainpoolP384r1, brainpoolP512r1, P-521.
BENCHMARK(BM_Pace)->DenseRange(8, 18)->UseRealTime()->Unit(benchmark::kMicrosecond);
