// Building and signing a multipart upload, and sending it over loopback.
//
//   BM_MemcpyFresh / BM_MemcpyReused   copying the payload into a new / an already mapped buffer
//   BM_BuildAndSign                    MultipartFormData + SignDocument over three 2 MB images;
//                                      "copies" is the peak of live heap bytes over the payload size
//   BM_UploadRatio                     jxNetwork upload of that body vs the curl tool uploading the
//                                      same bytes to the same sandbox server; "ratio" = ours / curl's

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "kyrel/base/Crypto.h"
#include "kyrel/net/MultipartFormData.h"
#include "kyrel/net/SignDocument.h"
#include "kyrel/net/jxNetwork.h"
// The sandbox helper lives with the tests; the benchmark builds it in.
#include "kyrel/net/testsupport/SandboxServer.cpp"

// Heap accounting: live bytes and their peak.
namespace {
// liveBytes counts the bytes currently held through the replaced operator new below. peakBytes
// holds the highest value liveBytes has reached since BM_BuildAndSign last reset it.
std::atomic<std::size_t> liveBytes{0}, peakBytes{0};
// Each block starts with a kHeader-byte prefix that stores its requested size, so delete can
// subtract it. Sizing the prefix by max_align_t's alignment keeps the returned pointer aligned as
// malloc's was. Where that alignment is 16, a 100-byte request mallocs 116.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

// Replaces the global operator new for the whole program, so every heap allocation through new in
// the benchmark and the library is counted.
void* operator new(std::size_t n) {
    auto* p = static_cast<char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    // fetch_add returns the value before the addition, hence the extra + n to get the new live
    // total.
    auto now = liveBytes.fetch_add(n) + n;
    auto peak = peakBytes.load();
    // Raises peakBytes to now only while now is larger. A failed compare_exchange_weak reloads
    // peak, so the loop also ends once another thread has stored a higher peak.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p + kHeader;
}
// Reads the size back from the prefix, so it must only receive pointers from the operator new
// above. Null is ignored.
void operator delete(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<char*>(q) - kHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    liveBytes.fetch_sub(n);
    std::free(p);
}
// The sized form ignores the size argument and relies on the stored one instead.
void operator delete(void* q, std::size_t) noexcept {
    operator delete(q);
}

namespace {

// 2 MiB per image, so the three files in uploadFields make a 6,291,456-byte payload.
constexpr std::size_t kImage = 2 * 1024 * 1024;

kyrel::FormFields uploadFields() {
    kyrel::FormFields fields;
    fields.push_back({"type", std::string("XXX_ID_0")});
    fields.push_back({"profile", std::string("8d6f2f3e-9a3c-4a55-9d8e-0c1f7f7b2a10")});
    // randomBytes fills each of the three parts under the same "files[]" name.
    for (int i = 0; i < 3; ++i) fields.push_back({"files[]", kyrel::crypto::randomBytes(kImage)});
    fields.push_back({"cropped", true});
    return fields;
}

// Counts only Bytes values, leaving out strings and the boolean. For uploadFields the result is 3
// × kImage.
std::size_t payload(const kyrel::FormFields& fields) {
    std::size_t n = 0;
    for (const auto& f : fields)
        if (auto* b = std::get_if<kyrel::Bytes>(&f.value)) n += b->size();
    return n;
}

void BM_MemcpyFresh(benchmark::State& state) {
    kyrel::Bytes source = kyrel::crypto::randomBytes(3 * kImage);
    for (auto _ : state) {
        // The allocation and first writes of a fresh 6 MiB buffer fall inside the timed loop.
        // BM_MemcpyReused writes into one buffer allocated once.
        kyrel::Bytes copy(source.size());  // a new buffer, as a body is
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    // Reporting iterations × 6 MiB lets the benchmark print throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);

void BM_MemcpyReused(benchmark::State& state) {
    kyrel::Bytes source = kyrel::crypto::randomBytes(3 * kImage);
    kyrel::Bytes copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyReused)->Unit(benchmark::kMillisecond);

void BM_BuildAndSign(benchmark::State& state) {
    const auto fields = uploadFields();
    const std::size_t bytes = payload(fields);
    double copies = 0;
    for (auto _ : state) {
        // Resetting the peak to the current live total makes peakBytes - base exactly what
        // building and signing added at their height in this iteration. If the body alone adds 6
        // MiB, copies = (6 + 6) / 6 = 2. Only the last iteration's value is reported.
        const std::size_t base = liveBytes.load();
        peakBytes = base;
        kyrel::MultipartFormData builder(kyrel::crypto::randomUuid());
        kyrel::Bytes body = std::move(builder.getBodyData(fields));
        auto signature = kyrel::SignDocument::generateHMACSignature("secret", "POST", "/api/v2/document",
                                                                    kyrel::ByteView(body));
        benchmark::DoNotOptimize(signature.data());
        // The payload held by the caller, plus what building and signing added at their peak.
        copies = static_cast<double>(bytes + (peakBytes.load() - base)) / static_cast<double>(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["copies"] = copies;
}
BENCHMARK(BM_BuildAndSign)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_UploadRatio(benchmark::State& state) {
    kyrel::testing::SandboxServer server({.tls = false, .autoPush = false});
    kyrel::jxNetwork client;
    const std::string url = server.httpURL() + "/api/v2/questionnaire/answer";
    // The same bytes for curl: the body our builder makes, with its boundary.
    const std::string boundary = kyrel::crypto::randomUuid();
    kyrel::MultipartFormData builder(boundary);
    const auto fields = uploadFields();
    const kyrel::Bytes body = std::move(builder.getBodyData(fields));
    char tmpl[] = "/tmp/kyrel-bench-XXXXXX";
    std::string folder = ::mkdtemp(tmpl);
    const std::string file = folder + "/body.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Clears the server's recorded requests each iteration so they do not pile up across the 6
        // MiB uploads.
        server.clearRequests();
        auto t0 = std::chrono::steady_clock::now();
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        client.multiPartRequest(url, kyrel::HTTPMethod::post, fields, std::nullopt, std::nullopt,
                                std::nullopt, [&](kyrel::Result<kyrel::ResponseData> r) {
                                    std::lock_guard lock(m);
                                    ok = r.ok();
                                    done = true;
                                    cv.notify_all();
                                });
        {
            std::unique_lock lock(m);
            // Waits at most 60 s. On a timeout, ok stays false and the benchmark is skipped with
            // an error.
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("upload failed");

        // An empty "Expect:" header stops curl from asking for 100-continue and pausing before the
        // body. The -s and -o /dev/null options silence curl and discard the response.
        std::vector<std::string> args = {"/usr/bin/curl",
                                         "-s",
                                         "-o",
                                         "/dev/null",
                                         "-H",
                                         "Expect:",
                                         "-H",
                                         "Content-Type: multipart/form-data; boundary=" + boundary,
                                         "--data-binary",
                                         "@" + file,
                                         url};
        // posix_spawn takes a null-terminated array of mutable char pointers. These point into
        // args, which outlives the spawn.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The curl time covers process start and exit as well as the upload. Curl's exit status is
        // not checked.
        auto t2 = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("curl not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        auto t3 = std::chrono::steady_clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t3 - t2);
    }
    state.counters["ours_ms"] = 1000 * ours / static_cast<double>(state.iterations());
    state.counters["curl_ms"] = 1000 * theirs / static_cast<double>(state.iterations());
    // The ratio is the summed upload times; a ratio above 1 means our client was slower than curl.
    state.counters["ratio"] = ours / theirs;
    std::filesystem::remove_all(folder);
}
// Ten fixed iterations on wall-clock time, since the work is network I/O and a child process
// rather than CPU on this thread.
BENCHMARK(BM_UploadRatio)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
