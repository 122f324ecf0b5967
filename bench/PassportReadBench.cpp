// A whole chip read through PassportReader (PACE, chip authentication, every
// data group, active and passive authentication) of a simulated passport with
// a 20 KB face. The reported time is the CPU time of the SDK's reading thread
// only: the simulated chip answers on the tag's own queue thread, so its work
// is not counted. Counters: the APDUs sent, the READ BINARY commands among
// them, and the fewest READ BINARY commands that chunks of 160 bytes allow.

#include <benchmark/benchmark.h>

#include <time.h>

#include <condition_variable>
#include <mutex>

#include "kyrel/lds/PassportReader.h"
#include "kyrel/chip/testsupport/SimulatedPassport.h"

namespace {

using kyrel::nfc::ChipReaderError;
using kyrel::nfc::NFCPassportModel;
using kyrel::nfc::PassportReader;
using kyrel::testing::SimulatedPassport;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_PassportRead20KBFace(benchmark::State& state) {
    SimulatedPassport::Options options;
    options.faceBytes = 20 * 1024;
    auto passport = SimulatedPassport::make(options);
    auto driver = std::make_shared<kyrel::platform::InProcessTagDriver>();
    auto reader = PassportReader::create(kyrel::nfc::LogLevel::none, std::nullopt, driver);

    std::size_t minimumReads = 0;
    for (const auto& [fileId, file] : passport.document->files)
        minimumReads += SimulatedPassport::minimumReadBinaryCount(file, 160);

    std::size_t apdus = 0, readBinaries = 0;
    for (auto _ : state) {
        passport.chip->clearTranscript();
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false, ok = false;
        double cpu = 0;
        // The completion runs on the reading thread, whose CPU clock started with the read.
        reader->readPassport(passport.mrzKey, {}, true, false, false, nullptr,
                             [&](std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError>) {
                                 const double spent = threadCpuSeconds();
                                 std::lock_guard lock(mutex);
                                 cpu = spent;
                                 ok = model != nullptr;
                                 done = true;
                                 cv.notify_all();
                             });
        driver->present({passport.card()});
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        if (!ok) {
            state.SkipWithError("the read failed");
            return;
        }
        state.SetIterationTime(cpu);
        const auto transcript = passport.chip->transcript();
        apdus = transcript.size();
        readBinaries = static_cast<std::size_t>(
            std::count_if(transcript.begin(), transcript.end(), [](const auto& e) { return e.ins == 0xB0; }));
    }
    state.counters["apdus"] = static_cast<double>(apdus);
    state.counters["read_binary"] = static_cast<double>(readBinaries);
    state.counters["read_binary_minimum"] = static_cast<double>(minimumReads);
}
BENCHMARK(BM_PassportRead20KBFace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
