/*
 * Records every log line into a mutex-guarded list while the object lives. It installs its own
 * sink on construction and puts the previous sink back on destruction.
 */
#include "kyrel/base/testsupport/LogCapture.h"

namespace kyrel::testing {

LogCapture::LogCapture() {
    // The sink may be called from any thread, hence the lock on each append.
    previous_ = setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    setLogSink(previous_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string LogCapture::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) {
        out += l;
        out += '\n';
    }
    return out;
}

bool LogCapture::contains(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace kyrel::testing
