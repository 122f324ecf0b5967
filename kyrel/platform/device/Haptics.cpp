#include "kyrel/platform/device/Haptics.h"

#include <mutex>

namespace kyrel::platform {

namespace {
struct Record {
    std::mutex mutex;
    std::vector<NotificationFeedbackType> played;
};
Record& record() {
    static auto* r = new Record;
    return *r;
}
// Bounded, so a screen that plays feedback for hours cannot grow memory without end.
constexpr std::size_t kMaxRecorded = 4096;
}  // namespace

void NotificationFeedbackGenerator::notificationOccurred(NotificationFeedbackType type) {
    std::lock_guard lock(record().mutex);
    auto& played = record().played;
    if (played.size() >= kMaxRecorded) played.erase(played.begin());
    played.push_back(type);
}

std::vector<NotificationFeedbackType> Haptics::recorded() {
    std::lock_guard lock(record().mutex);
    return record().played;
}

void Haptics::resetForTesting() {
    std::lock_guard lock(record().mutex);
    record().played.clear();
}

}  // namespace kyrel::platform
