// Secure messaging per APDU: protecting a READ BINARY and unprotecting its
// answer within one session (its counter set back before each round, so the
// same answer verifies), against the raw cipher and MAC work on the same bytes.
// The "ratio_to_raw" counter says how much the data-object handling, copies and
// checks add on top of the cryptography itself.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/SecureMessaging.h"
#include "kyrel/chip/Utils.h"

namespace {

using kyrel::Bytes;
using kyrel::nfc::SecureMessaging;
using Alg = kyrel::nfc::SecureMessagingSupportedAlgorithms;
using kyrel::platform::ISO7816APDU;

struct Fixture {
    Alg alg;
    std::size_t size;
    Bytes ksenc, ksmac, ssc;
    Bytes commandBlock;  // SSC block ‖ padded header ‖ DO'97, padded: the command's MAC input
    Bytes cryptogram;    // the answer's encrypted data
    Bytes responseMacInput;
    Bytes responseSsc;  // the SSC block of the answer (AES IV input)
    Bytes answer;       // DO'87 ‖ DO'99 ‖ DO'8E for the first answer of a session at `ssc`
    ISO7816APDU command{0x00, 0xB0, 0x00, 0x00, {}, 0};
    std::unique_ptr<SecureMessaging> session;

    Fixture(Alg a, std::size_t n)
        : alg(a),
          size(n),
          ksenc(a == Alg::DES ? 16 : 16, 0x3C),
          ksmac(16, 0x5A),
          ssc(8, 0),
          command(0x00, 0xB0, 0x00, 0x00, {}, static_cast<int>(n == 0 ? 4 : n)) {
        using namespace kyrel::nfc;
        const std::size_t block = a == Alg::DES ? 8 : 16;
        auto sscBlock = [&](std::uint8_t last) {
            Bytes b(a == Alg::DES ? 8 : 16, 0);
            b.back() = last;
            return b;
        };
        Bytes plain(n);
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i);
        const Bytes respSsc = sscBlock(2);
        responseSsc = respSsc;
        const Bytes iv = a == Alg::DES ? Bytes(8, 0) : AESECBEncrypt(ksenc, respSsc);
        Bytes objects;
        if (n > 0) {
            cryptogram = a == Alg::DES ? tripleDESEncrypt(ksenc, pad(plain, 8), iv)
                                       : AESEncrypt(ksenc, pad(plain, 16), iv);
            objects.push_back(0x87);
            Bytes len = toAsn1Length(static_cast<std::int64_t>(cryptogram.size() + 1));
            objects.insert(objects.end(), len.begin(), len.end());
            objects.push_back(0x01);
            objects.insert(objects.end(), cryptogram.begin(), cryptogram.end());
        }
        objects.insert(objects.end(), {0x99, 0x02, 0x90, 0x00});
        responseMacInput = respSsc;
        responseMacInput.insert(responseMacInput.end(), objects.begin(), objects.end());
        responseMacInput = pad(responseMacInput, block);
        Bytes cc = mac(a, ksmac, responseMacInput);
        cc.resize(8);
        answer = objects;
        answer.insert(answer.end(), {0x8E, 0x08});
        answer.insert(answer.end(), cc.begin(), cc.end());

        commandBlock = sscBlock(1);
        Bytes header = pad(Bytes{0x0C, 0xB0, 0x00, 0x00}, block);
        commandBlock.insert(commandBlock.end(), header.begin(), header.end());
        commandBlock.insert(commandBlock.end(),
                            {0x97, 0x01, static_cast<std::uint8_t>(n == 0 ? 4 : n & 0xFF)});
        commandBlock = pad(commandBlock, block);
    }

    void roundTrip() {
        if (!session) session = std::make_unique<SecureMessaging>(alg, ksenc, ksmac, ssc);
        session->setSSC(ssc);
        benchmark::DoNotOptimize(session->protect(command));
        benchmark::DoNotOptimize(session->unprotect(kyrel::nfc::ResponseAPDU(answer, 0x90, 0x00)));
    }

    // The cryptography alone: the command MAC, the answer MAC, the IVs and the decryption.
    void raw() {
        using namespace kyrel::nfc;
        benchmark::DoNotOptimize(mac(alg, ksmac, commandBlock));
        benchmark::DoNotOptimize(mac(alg, ksmac, responseMacInput));
        if (!cryptogram.empty()) {
            if (alg == Alg::DES) {
                benchmark::DoNotOptimize(tripleDESDecrypt(ksenc, cryptogram, Bytes(8, 0)));
            } else {
                Bytes iv = AESECBEncrypt(ksenc, responseSsc);
                benchmark::DoNotOptimize(AESDecrypt(ksenc, cryptogram, iv));
            }
        }
    }
};

template <typename F>
double nanosPerCall(F&& f, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

void BM_SecureMessagingWrapUnwrap(benchmark::State& state) {
    Fixture f(state.range(0) == 0 ? Alg::DES : Alg::AES, static_cast<std::size_t>(state.range(1)));
    f.roundTrip();  // warm up (cipher fetches)
    const double raw = nanosPerCall([&] { f.raw(); }, 2000);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t iterations = 0;
    for (auto _ : state) {
        f.roundTrip();
        ++iterations;
    }
    const double perApdu =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(std::max<std::int64_t>(iterations, 1));
    state.counters["raw_ns"] = raw;
    state.counters["ratio_to_raw"] = perApdu / raw;
    state.SetBytesProcessed(iterations * state.range(1));
    state.SetLabel(state.range(0) == 0 ? "3DES+retail MAC" : "AES-128+CMAC");
}

void BM_RawCipherAndMac(benchmark::State& state) {
    Fixture f(state.range(0) == 0 ? Alg::DES : Alg::AES, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) f.raw();
    state.SetBytesProcessed(state.iterations() * state.range(1));
    state.SetLabel(state.range(0) == 0 ? "3DES+retail MAC" : "AES-128+CMAC");
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int alg : {0, 1})
        for (int size : {0, 160, 255}) b->Args({alg, size});
}

BENCHMARK(BM_SecureMessagingWrapUnwrap)->Apply(Sizes);
BENCHMARK(BM_RawCipherAndMac)->Apply(Sizes);

}  // namespace
