#pragma once
// The SDK's console: plain lines, no prefix. Hosts and tests replace the sink.
//
// Never pass a password, token, secret, key, MAC, nonce, challenge, MRZ or any
// personal data to it.

#include <functional>
#include <string_view>

namespace kyrel {

using LogSink = std::function<void(std::string_view line)>;

/// Writes one line through the current sink (stderr by default). Thread-safe.
void logLine(std::string_view line);

/// Replaces the sink; an empty function restores the default. Returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace kyrel
