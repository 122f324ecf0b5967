/*
 * Creates timers and hands them to the main queue. scheduledTimer clamps the interval, replaces an
 * empty block with one that does nothing, and schedules the timer. The void() overload wraps its
 * block into the Timer& form, and invalidate asks the queue to unschedule the timer.
 */
#include "kyrel/platform/dispatch/Timer.h"

namespace kyrel::platform {

namespace {
Clock::Duration clampedInterval(Timer::Interval interval) {
    double seconds = interval.count();
    constexpr double kMinimum = 1e-4;                 // 0.1 ms
    constexpr double kMaximum = 100.0 * 365 * 86400;  // far enough to mean "never"
    // Example: an interval of 0 s or a negative one becomes 1e-4 s. NaN fails every comparison, so
    // it lands here as well. The cast to Clock::Duration below truncates toward zero.
    if (!(seconds >= kMinimum)) seconds = kMinimum;   // also catches NaN
    if (seconds > kMaximum) seconds = kMaximum;
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}
}  // namespace

Timer::Timer(Clock::Duration interval, bool repeats, Block block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(Interval interval, bool repeats, Block block) {
    if (!block) block = [](Timer&) {};
    auto timer = std::make_shared<Timer>(clampedInterval(interval), repeats, std::move(block));
    MainQueue::shared().schedule(timer);
    return timer;
}

std::shared_ptr<Timer> Timer::scheduledTimer(Interval interval, bool repeats, std::function<void()> block) {
    if (!block) return scheduledTimer(interval, repeats, Block{});
    return scheduledTimer(interval, repeats, Block([block = std::move(block)](Timer&) { block(); }));
}

void Timer::invalidate() {
    MainQueue::shared().unschedule(*this);
}

}  // namespace kyrel::platform
