/*
 * Levelled logging: log() checks the atomic threshold, builds the message text only when the level
 * passes, writes it with a local timestamp through logLine and, while storing is on, also appends
 * the bare text to an in-memory list. The store flag and the list live in one LogState; a mutex
 * guards the list. The threshold is a separate atomic that setLogLevel writes and isEnabled reads.
 */
#include "kyrel/chip/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "kyrel/base/Log.h"

namespace kyrel::nfc {

namespace {
struct LogState {
    std::atomic<bool> store{false};
    std::mutex mutex;  // guards data
    std::vector<std::string> data;
};
// The state is created on first use, so logging from other static initializers finds it ready, and
// it is never deleted, so it stays usable during exit-time destruction.
LogState& state() {
    static auto* s = new LogState;
    return *s;
}
}  // namespace

std::optional<LogLevel> logLevelFromRawValue(int value) {
    // Only 0 to 5, verbose to none, map to a level.
    if (value < 0 || value > 5) return std::nullopt;
    return static_cast<LogLevel>(value);
}

std::string Log::timestamp(std::int64_t unixMillis) {
    std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    int millis = static_cast<int>(unixMillis % 1000);
    // Division truncates toward zero, so -1500 gives seconds -1 and millis -500; borrowing a
    // second turns that into seconds -2 and millis 500.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[64];
    // Four fraction digits: the clock here has millisecond resolution, so the last digit is 0.
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %d:%d:%02d.%04d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis * 10);
    return buffer;
}

void Log::log(LogLevel level, const Message& message) {
    if (!isEnabled(level)) return;
    // An empty Message logs an empty text instead of being called.
    std::string text = message ? message() : std::string();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    logLine(timestamp(now) + " - " + text);
    // The stored entry is the text without its timestamp; the flag is read without the lock, and
    // only the list is guarded.
    if (state().store.load()) {
        std::lock_guard lock(state().mutex);
        state().data.push_back(std::move(text));
    }
}

// Constant-initialized: in force before any other static initializer logs.
std::atomic<int> Log::threshold_{rawValue(LogLevel::info)};

LogLevel Log::logLevel() {
    return static_cast<LogLevel>(threshold_.load());
}
void Log::setLogLevel(LogLevel level) {
    threshold_.store(rawValue(level));
}
bool Log::storeLogs() {
    return state().store.load();
}
void Log::setStoreLogs(bool store) {
    state().store.store(store);
}

std::vector<std::string> Log::logData() {
    std::lock_guard lock(state().mutex);
    // A copy taken under the lock, so later logging does not change it.
    return state().data;
}

void Log::setLogData(std::vector<std::string> data) {
    std::lock_guard lock(state().mutex);
    state().data = std::move(data);
}

void Log::clearStoredLogs() {
    std::lock_guard lock(state().mutex);
    state().data.clear();
}

}  // namespace kyrel::nfc
