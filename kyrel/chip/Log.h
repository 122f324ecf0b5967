#pragma once
// Levelled log of the chip reader and the passport model. Messages are passed
// as deferred texts so a dropped message costs one level comparison.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kyrel::nfc {

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, none = 5 };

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
    static void clearStoredLogs();
};

}  // namespace kyrel::nfc
