#pragma once
// The chip reader's levelled log. Messages are deferred texts: they are built
// only when their level passes the threshold. Lines go out through
// kyrel::logLine with a local timestamp; the bare messages can also be kept in
// memory for the host.
//
// Never pass key material, MACs, nonces, challenges or personal data (MRZ,
// data-group contents) to it: label the value instead.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kyrel::nfc {

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, none = 5 };

std::optional<LogLevel> logLevelFromRawValue(int rawValue);
constexpr int rawValue(LogLevel level) {
    return static_cast<int>(level);
}
inline constexpr LogLevel kAllLogLevels[] = {LogLevel::verbose, LogLevel::debug, LogLevel::info,
                                             LogLevel::warning, LogLevel::error, LogLevel::none};

class Log {
  public:
    using Message = std::function<std::string()>;

    // The level is checked before the message becomes a Message: a call whose level
    // is off costs one comparison, not the set-up of a std::function.
    template <typename F>
    static void verbose(F&& message) {
        logIfEnabled(LogLevel::verbose, std::forward<F>(message));
    }
    template <typename F>
    static void debug(F&& message) {
        logIfEnabled(LogLevel::debug, std::forward<F>(message));
    }
    template <typename F>
    static void info(F&& message) {
        logIfEnabled(LogLevel::info, std::forward<F>(message));
    }
    template <typename F>
    static void warning(F&& message) {
        logIfEnabled(LogLevel::warning, std::forward<F>(message));
    }
    template <typename F>
    static void error(F&& message) {
        logIfEnabled(LogLevel::error, std::forward<F>(message));
    }
    static void log(LogLevel level, const Message& message);

    static LogLevel logLevel();
    static void setLogLevel(LogLevel level);
    static bool storeLogs();
    static void setStoreLogs(bool store);
    static std::vector<std::string> logData();
    static void setLogData(std::vector<std::string> data);
    static void clearStoredLogs();

    /// True when a message of this level would be written (cheap; for callers
    /// that must avoid work, such as hex dumps, beyond building the message).
    static bool isEnabled(LogLevel level) {
        return level != LogLevel::none && rawValue(level) >= threshold_.load(std::memory_order_relaxed);
    }

    /// The timestamp text of the log lines ("y-MM-dd H:m:ss.SSSS", local time).
    static std::string timestamp(std::int64_t unixMillis);

  private:
    static std::atomic<int> threshold_;

    template <typename F>
    static void logIfEnabled(LogLevel level, F&& message) {
        if (isEnabled(level)) log(level, Message(std::forward<F>(message)));
    }
};

}  // namespace kyrel::nfc
