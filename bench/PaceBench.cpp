// PACE with ECDH generic mapping (AES-128) on NIST P-256 and brainpoolP256r1:
// the reader's whole protocol (five commands through the TagReader, mapping,
// key agreement, key derivation, tokens, session install) against a card that
// replays a transcript made for the reader's keys. "ratio_to_raw_ecdh" divides
// one PACE run (wall time) by one raw
// ECDH derivation on the same named curve with pre-generated keys, as
// `openssl speed ecdh` measures it. The reader does five scalar
// multiplications per run; those after the mapping are on the named curve's own
// group with the mapped generator, so P-256 keeps its fast field arithmetic (an
// explicit-parameter curve would lose it). Each command is exchanged on the
// calling thread; on a loaded machine both figures stretch with the load.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <chrono>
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

/// Seconds of one raw ECDH derivation with pre-generated keys.
double rawEcdhSeconds(int nid) {
    EvpPkey domain = OpenSSLUtils::ecDomainParameters(nid);
    EvpPkey a = OpenSSLUtils::generateKeyPair(domain.get());
    EvpPkey b = OpenSSLUtils::generateKeyPair(domain.get());
    constexpr int kRuns = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a.get(), nullptr);
        std::size_t length = 0;
        unsigned char out[80];
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, b.get());
        EVP_PKEY_derive(ctx, nullptr, &length);
        EVP_PKEY_derive(ctx, out, &length);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

void BM_Pace(benchmark::State& state) {
    const int parameterId = static_cast<int>(state.range(0));
    const Transcript transcript(parameterId);
    const Bytes cardAccessFile = [&] {
        Bytes entry = OpenSSLUtils::asn1EncodeOID(kOid);
        entry.insert(entry.end(), {0x02, 0x01, 0x02, 0x02, 0x01, static_cast<std::uint8_t>(parameterId)});
        return wrapDO(0x31, wrapDO(0x30, entry));
    }();
    const CardAccess cardAccess(cardAccessFile);
    Log::setLogLevel(LogLevel::none);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto card = std::make_shared<ReplayCard>(transcript.answers);
        auto tag = std::make_shared<platform::NFCISO7816Tag>(card);
        tag->setConnected(true);
        auto reader = std::make_shared<TagReader>(tag);
        PACEHandler pace(cardAccess, reader);
        auto keys = std::make_shared<std::deque<Bytes>>(
            std::deque<Bytes>{transcript.readerMapPriv, transcript.readerEphPriv});
        pace.keyPairGenerator = [keys](const EVP_PKEY* domain) {
            Bytes next = keys->front();
            keys->pop_front();
            return OpenSSLUtils::keyPairFromPrivateKey(domain, next);
        };
        pace.doPACE(kMrzKey);
        benchmark::DoNotOptimize(reader->secureMessaging);
    }
    const double perRun = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(state.iterations());
    const double raw = rawEcdhSeconds(PACEInfo::getParameterSpec(parameterId));
    state.counters["raw_ecdh_us"] = raw * 1e6;
    state.counters["ratio_to_raw_ecdh"] = perRun / raw;
}

}  // namespace

// 12: NIST P-256, 13: brainpoolP256r1. Real time, as the raw ECDH reference is measured.
BENCHMARK(BM_Pace)->Arg(12)->Arg(13)->UseRealTime()->Unit(benchmark::kMicrosecond);
