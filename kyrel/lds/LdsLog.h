#pragma once

// Levelled log lines of the LDS classes. Forwards to the SDK's log sink; the
// reader's own levelled log takes its place once it is available.

#include <string>
#include <string_view>

#include "kyrel/base/Log.h"

namespace kyrel::nfc::ldslog {

inline void verbose(std::string_view message) {
    kyrel::logLine(std::string(message));
}
inline void debug(std::string_view message) {
    kyrel::logLine(std::string(message));
}
inline void error(std::string_view message) {
    kyrel::logLine(std::string(message));
}

}  // namespace kyrel::nfc::ldslog
