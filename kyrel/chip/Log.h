#pragma once
// The chip reader's levelled log. Messages are deferred texts: they are built
// only when their level passes the threshold. Lines go out through
// kyrel::logLine with a local timestamp; the bare messages can also be kept in
// memory for the host.
//
// Never pass key material, MACs, nonces, challenges or personal data (MRZ,
// data-group contents) to it: label the value instead.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kyrel::nfc {

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, none = 5 };

std::optional<LogLevel> logLevelFromRawValue(int rawValue);
inline int rawValue(LogLevel level) {
    return static_cast<int>(level);
}
inline constexpr LogLevel kAllLogLevels[] = {LogLevel::verbose, LogLevel::debug, LogLevel::info,
                                             LogLevel::warning, LogLevel::error, LogLevel::none};

class Log {
  public:
    using Message = std::function<std::string()>;

    static void verbose(const Message& message) { log(LogLevel::verbose, message); }
    static void debug(const Message& message) { log(LogLevel::debug, message); }
    static void info(const Message& message) { log(LogLevel::info, message); }
    static void warning(const Message& message) { log(LogLevel::warning, message); }
    static void error(const Message& message) { log(LogLevel::error, message); }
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
    static bool isEnabled(LogLevel level);

    /// The timestamp text of the log lines ("y-MM-dd H:m:ss.SSSS", local time).
    static std::string timestamp(std::int64_t unixMillis);
};

}  // namespace kyrel::nfc
