/*
 * Swaps the process-wide clock for a manual one and resets the main queue both at construction and
 * at destruction, so the queue is reset at both ends of the scope.
 */
#include "kyrel/platform/testsupport/ScopedManualClock.h"

#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel::testing {

ScopedManualClock::ScopedManualClock() : clock_(std::make_shared<platform::ManualClock>()) {
    platform::MainQueue::shared().resetForTesting();
    platform::Clock::setShared(clock_);
}

ScopedManualClock::~ScopedManualClock() {
    platform::MainQueue::shared().resetForTesting();
    platform::Clock::setShared(nullptr);
}

std::size_t ScopedManualClock::advanceAndDrain(platform::Clock::Duration d) {
    // The clock moves before the drain, so the drain sees the new time.
    clock_->advance(d);
    return platform::MainQueue::shared().drain();
}

}  // namespace kyrel::testing
