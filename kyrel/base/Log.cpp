/*
 * Sends each log line to the host's sink or, with none set, to stderr, where console lines appear
 * only after showConsoleLines(true). The sink lives in one process-wide state as a shared pointer
 * guarded by a mutex.
 */
#include "kyrel/base/Log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace kyrel {

namespace {
struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;
    std::atomic<bool> consoleShown{false};
};
// Never deleted, so it stays valid while other statics that may still log are destroyed.
SinkState& state() {
    static auto* s = new SinkState;
    return *s;
}
void writeStderr(LogLineLevel level, std::string_view line) {
    if (level == LogLineLevel::console && !state().consoleShown.load(std::memory_order_relaxed)) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}
}  // namespace

void logLine(std::string_view line) {
    logLine(LogLineLevel::console, line);
}

void logLine(LogLineLevel level, std::string_view line) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(state().mutex);
        sink = state().sink;
    }
    // The sink is called outside the lock, so it may log or swap sinks without deadlock, and the
    // local copy keeps a replaced sink alive until the call returns.
    if (sink) {
        (*sink)(level, line);
    } else {
        writeStderr(level, line);
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(state().mutex);
    auto previous = state().sink;
    state().sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    return previous ? *previous : LogSink{};
}

LogSink setLogSink(std::function<void(std::string_view line)> sink) {
    if (!sink) return setLogSink(LogSink{});
    return setLogSink(LogSink([sink = std::move(sink)](LogLineLevel, std::string_view line) { sink(line); }));
}

void showConsoleLines(bool shown) {
    state().consoleShown.store(shown, std::memory_order_relaxed);
}

}  // namespace kyrel
