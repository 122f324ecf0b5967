/*
 * Holds the process-wide clock choice. shared() reads an atomic pointer to the installed clock and
 * falls back to a SystemClock, while setShared() swaps that pointer under a mutex and keeps every
 * installed clock alive. Both setShared() and ManualClock::advance() wake the main queue, so its
 * wait recomputes timer deadlines against the new time.
 */
#include "kyrel/platform/dispatch/Clock.h"

#include <atomic>
#include <vector>

#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel::platform {

namespace {
struct ClockRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Clock>> installed;  // kept alive until exit
    std::atomic<Clock*> current{nullptr};
};
ClockRegistry& registry() {
    // Never deleted, so code reading the clock during process exit still finds the registry.
    static auto* r = new ClockRegistry;
    return *r;
}
Clock& systemClock() {
    static auto* c = new SystemClock;
    return *c;
}
}  // namespace

Clock& Clock::shared() {
    Clock* c = registry().current.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    Clock* raw = clock.get();
    // A nullptr is not stored, so installed holds only real clocks; current becomes null and
    // shared() falls back to the system clock.
    if (clock) r.installed.push_back(std::move(clock));
    // The release store pairs with the acquire load in shared(), so a reader sees the clock fully
    // constructed.
    r.current.store(raw, std::memory_order_release);
    MainQueue::shared().wake();
}

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Duration d) {
    if (d <= Duration::zero()) return;
    {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    // Woken outside the lock; a main loop waiting on a manual clock has no deadline and relies on
    // this to recheck due timers.
    MainQueue::shared().wake();
}

}  // namespace kyrel::platform
