// The v2 app configuration: strict decode into the public tree, against a plain parse of the
// same bytes (the codec's overhead over the JSON library alone), with the ordered parse it sits
// on measured apart, and the wire records' own decode and conversion (the reference form).
//
// Counters: in BM_DecodeAndConvert "ratio", decode and convert over a plain parse, the two
// alternating in one loop on the thread's CPU clock (bench/PathAndAnchor.h); and per call the
// allocations, the bytes asked for and the large blocks (128 KiB and more: glibc serves those
// with mmap or returns them to the system past its trim threshold, so each one can cost page
// faults on every call). A global operator new counts them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/PathAndAnchor.h"
#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

namespace {

// The benchmarks run on one thread: plain loads and stores (no locked read-modify-write) keep
// the counting from weighing on the times it sits beside.
struct Counter {
    std::atomic<std::int64_t> value{0};
    void add(std::int64_t n) {
        value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    std::int64_t load() const { return value.load(std::memory_order_relaxed); }
};
struct AllocationCounts {
    Counter calls, bytes, large;
};
AllocationCounts allocations;
constexpr std::size_t kLargeBlock = 128 * 1024;

void* countedAllocation(std::size_t size) {
    allocations.calls.add(1);
    allocations.bytes.add(static_cast<std::int64_t>(size));
    if (size >= kLargeBlock) allocations.large.add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Allocation counts since start-up; the difference of two is what happened between them.
struct AllocationTotals {
    std::int64_t calls = 0, bytes = 0, large = 0;
    static AllocationTotals now() {
        return {allocations.calls.load(), allocations.bytes.load(), allocations.large.load()};
    }
    AllocationTotals operator-(const AllocationTotals& o) const {
        return {calls - o.calls, bytes - o.bytes, large - o.large};
    }
    AllocationTotals& operator+=(const AllocationTotals& o) {
        calls += o.calls;
        bytes += o.bytes;
        large += o.large;
        return *this;
    }
};

// Allocation counters per call of `total`, counted over the benchmark's iterations.
void reportAllocations(benchmark::State& state, const AllocationTotals& total) {
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["allocs"] = static_cast<double>(total.calls) / n;
    state.counters["alloc_bytes"] = static_cast<double>(total.bytes) / n;
    state.counters["large_allocs"] = static_cast<double>(total.large) / n;
}

// A realistic configuration grown to about 100 KB: a full general section and step entries
// whose documents carry two versions with page texts, numbers and flags.
std::string makeConfig(std::size_t targetBytes) {
    std::string general = R"({"appBackground":"#101820","appFontColor":"ffffff","topBarBackground":"000000",)"
                          R"("primaryButtonBackgroundColor":"00a3e0","primaryButtonTextColor":"ffffff",)"
                          R"("confirmText":"Onayla","tryAgainText":"Tekrar dene","hideLogo":false,)"
                          R"("skipConfirmationScreen":true,"buttonRadiusIOS":12,"successTitle":"Tebrikler",)"
                          R"("mrzKeyNotValidText":"MRZ gecersiz","nfcReadsuccessfullyDescription":"Okundu",)"
                          R"("ttsVoices_ios":"tr-TR","email_otp_enabled":true,"phone_otp_enabled":false})";
    auto version = [](int step, int doc, int v) {
        // Appended in place: prepending to a temporary string makes GCC 12 at -O3 warn about an
        // overlapping copy that cannot happen.
        std::string json = R"({"type":"T)";
        json += std::to_string(step);
        json += '_';
        json += std::to_string(doc);
        json += '_';
        json += std::to_string(v);
        return json +
               R"(","nfc":true,"title":"Kimlik kartı","manualCrop":false,"aspectRatio":0.63,)"
               R"("cameraFacing":"environment","maxAttempt":5,"autocapture":true,"nfcTitle":"Kimliği yaklaştır",)"
               R"("nfcDescription1":"Kimliğini telefonun arkasına dokundur","isHidden":false,"timeoutSeconds":30,)"
               R"("countDownValue":3,"showOnlyArrow":true,"height":53.98,"width":85.6,"recordVideo":false,)"
               R"("steps":[{"captureTitle":"Ön yüz","captureDescription":"Kartın ön yüzünü çerçeveye yerleştir",)"
               R"("confirmationTitle":"Okunaklı mı?"},{"captureTitle":"Arka yüz","confirmationPageTitle":"Onay"}]})";
    };
    std::string steps;
    for (int step = 0; steps.size() + general.size() < targetBytes; ++step) {
        if (step) steps += ',';
        steps +=
            R"({"id":"st-)" + std::to_string(step) +
            R"(","title":"Adım","phase":1,"maxAttempt":3,"enabled":true,"optional":false,)"
            R"("buttonText":{"APPROVED":"Onaylandı","REJECTED":"Reddedildi","PENDING_REVIEW":"İncelemede"},)"
            R"("buttonColor":{"APPROVED":"00ff00","REJECTED":"ff0000"},"mandatoryStepIDs":["st-0"],"documents":[)";
        for (int doc = 0; doc < 2; ++doc) {
            if (doc) steps += ',';
            steps += R"({"id":"D)" + std::to_string(doc) + R"(","versions":[)" + version(step, doc, 0) + "," +
                     version(step, doc, 1) + "]}";
        }
        steps += "]}";
    }
    return R"({"general_configs":)" + general + R"(,"step_configs":[)" + steps + "]}";
}

const std::string& config() {
    static const std::string* text = new std::string(makeConfig(100 * 1024));
    return *text;
}

void plainParse(const std::string& text) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = config();
    const auto before = AllocationTotals::now();
    for (auto _ : state) plainParse(text);
    reportAllocations(state, AllocationTotals::now() - before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParse);

void BM_DecodeAndConvert(benchmark::State& state) {
    const std::string& text = config();
    AllocationTotals decoding;  // the path's alone
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            const auto before = AllocationTotals::now();
            auto tree = kyrel::decodeAppConfigV2(std::string_view(text));
            if (!tree) state.SkipWithError("configuration did not decode");
            benchmark::DoNotOptimize(tree);
            decoding += AllocationTotals::now() - before;
        },
        [&] { plainParse(text); });
    reportAllocations(state, decoding);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeAndConvert);

}  // namespace

namespace {

// The ordered parse the codec sits on, and the wire records' decode alone.
void BM_OrderedParse(benchmark::State& state) {
    const std::string& text = config();
    const auto before = AllocationTotals::now();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    reportAllocations(state, AllocationTotals::now() - before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrderedParse);

void BM_WireDecodeOnly(benchmark::State& state) {
    const std::string& text = config();
    const auto before = AllocationTotals::now();
    for (auto _ : state) {
        auto wire = kyrel::json::decode<kyrel::ApiV2_AppConfigModel>(std::string_view(text));
        benchmark::DoNotOptimize(wire);
    }
    reportAllocations(state, AllocationTotals::now() - before);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WireDecodeOnly);

}  // namespace

namespace {

void BM_ConvertOnly(benchmark::State& state) {
    auto wire = kyrel::json::decode<kyrel::ApiV2_AppConfigModel>(std::string_view(config()));
    const auto before = AllocationTotals::now();
    for (auto _ : state) {
        auto tree = kyrel::toAppConfigModel(*wire);
        benchmark::DoNotOptimize(tree);
    }
    reportAllocations(state, AllocationTotals::now() - before);
}
BENCHMARK(BM_ConvertOnly);

}  // namespace
