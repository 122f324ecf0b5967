#pragma once
// Captures every log line for the lifetime of the object (tests only).

#include <mutex>
#include <string>
#include <vector>

#include "kyrel/base/Log.h"

namespace kyrel::testing {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    std::string text() const;  ///< all lines joined by '\n'
    /// True when any captured line contains `needle` (case-sensitive).
    bool contains(std::string_view needle) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace kyrel::testing
