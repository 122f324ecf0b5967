#pragma once
// Timers on the main run loop. A scheduled timer fires on the main queue when its
// time has come on the shared Clock: with a manual clock in tests, only after the
// test advances it. The run loop keeps a scheduled timer alive until it is
// invalidated (a one-shot timer invalidates itself after firing), so dropping the
// returned pointer does not cancel it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "kyrel/platform/dispatch/Clock.h"
#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel::platform {

class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Block = std::function<void(Timer&)>;
    using Interval = std::chrono::duration<double>;  // seconds, like a phone's time interval

    /// Schedules a timer firing `interval` from now on the shared clock and, when `repeats`, every
    /// `interval` after that. A repeating timer that fell behind fires once for each period it
    /// missed, in order (capped at 1000 catch-up firings). Intervals under 0.1 ms count as 0.1 ms.
    static std::shared_ptr<Timer> scheduledTimer(Interval interval, bool repeats, Block block);
    static std::shared_ptr<Timer> scheduledTimer(Interval interval, bool repeats,
                                                 std::function<void()> block);

    /// Stops the timer for good and releases its block (after the current firing, if it is
    /// firing). Callable from any thread, also from inside the block.
    void invalidate();
    bool isValid() const;

    Clock::Duration interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    /// When the timer fires next (meaningless once invalid).
    Clock::TimePoint fireDate() const;

    Timer(Clock::Duration interval, bool repeats, Block block);

  private:
    friend class MainQueue;
    friend struct MainQueue::Impl;

    const Clock::Duration interval_;
    const bool repeats_;
    // Guarded by the main queue's mutex.
    Block block_;
    Clock::TimePoint fireDate_{};
    std::uint64_t sequence_ = 0;
    bool valid_ = true;
    bool scheduled_ = false;
    bool firing_ = false;
};

}  // namespace kyrel::platform
