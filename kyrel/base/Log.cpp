#include "kyrel/base/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kyrel {

namespace {
struct SinkState {
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;
};
SinkState& state() {
    static auto* s = new SinkState;
    return *s;
}
void writeStderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}
}  // namespace

void logLine(std::string_view line) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(state().mutex);
        sink = state().sink;
    }
    if (sink) {
        (*sink)(line);
    } else {
        writeStderr(line);
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(state().mutex);
    auto previous = state().sink;
    state().sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    return previous ? *previous : LogSink{};
}

}  // namespace kyrel
