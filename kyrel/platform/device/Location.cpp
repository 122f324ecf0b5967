/*
 * Holds the host's last accepted coordinate in one process-wide, mutex-guarded slot that
 * setCurrent writes and current reads.
 */
#include "kyrel/platform/device/Location.h"

#include <mutex>

namespace kyrel::platform {

namespace {
struct Current {
    std::mutex mutex;
    std::optional<LocationCoordinate> value;
};
Current& shared() {
    static auto* c = new Current;
    return *c;
}
}  // namespace

bool Location::setCurrent(std::optional<LocationCoordinate> coordinate) {
    // Validated before locking; nullopt passes and clears the value.
    if (coordinate && !coordinate->isValid()) return false;
    std::lock_guard lock(shared().mutex);
    shared().value = coordinate;
    return true;
}

std::optional<LocationCoordinate> Location::current() {
    std::lock_guard lock(platform::shared().mutex);
    return platform::shared().value;
}

}  // namespace kyrel::platform
