#include "kyrel/chip/Log.h"

#include <atomic>

#include "kyrel/base/Log.h"

namespace kyrel::nfc {
namespace {
std::atomic<LogLevel> gLevel{LogLevel::info};
std::atomic<bool> gStore{false};
std::mutex gStoreMutex;
std::vector<std::string>& store() {
    static auto* data = new std::vector<std::string>;
    return *data;
}
}  // namespace

void Log::log(LogLevel level, const Message& message) {
    if (level == LogLevel::none || static_cast<int>(level) < static_cast<int>(gLevel.load())) return;
    std::string text = message();
    kyrel::logLine(text);
    if (gStore.load()) {
        std::lock_guard lock(gStoreMutex);
        store().push_back(std::move(text));
    }
}

LogLevel Log::logLevel() {
    return gLevel.load();
}
void Log::setLogLevel(LogLevel level) {
    gLevel.store(level);
}
bool Log::storeLogs() {
    return gStore.load();
}
void Log::setStoreLogs(bool value) {
    gStore.store(value);
}
std::vector<std::string> Log::logData() {
    std::lock_guard lock(gStoreMutex);
    return store();
}
void Log::clearStoredLogs() {
    std::lock_guard lock(gStoreMutex);
    store().clear();
}

}  // namespace kyrel::nfc
