#pragma once
// The SDK's log: plain lines, no prefix, each with its level. Hosts and tests replace the sink.
//
// Console lines are the lines the SDK prints as it works ("200", "socket Connected",
// "Connect called", ...), kept word for word. Without a sink of the host's, they go nowhere
// unless the host asks for them with showConsoleLines(true); warnings go to stderr.
//
// Never pass a password, token, secret, key, MAC, nonce, challenge, MRZ or any
// personal data to it.

#include <functional>
#include <string_view>

namespace kyrel {

enum class LogLineLevel {
    console,  ///< what the SDK prints as it works, word for word
    warning,  ///< something the SDK had to leave out or give up on; the run goes on
};

using LogSink = std::function<void(LogLineLevel level, std::string_view line)>;

/// Writes one console line through the current sink. Thread-safe.
void logLine(std::string_view line);

/// Writes one line of the given level through the current sink. Thread-safe.
void logLine(LogLineLevel level, std::string_view line);

/// Replaces the sink, which then gets every line of every level; an empty function restores
/// the default. Returns the previous sink.
LogSink setLogSink(LogSink sink);

/// The same for a sink that takes the line alone.
LogSink setLogSink(std::function<void(std::string_view line)> sink);

/// The default sink (no sink set) writes warnings to stderr, and console lines too once this
/// is called with true. Off at start.
void showConsoleLines(bool shown);

}  // namespace kyrel
