#pragma once
// The time source of timers and countdowns. Production code reads the steady
// system clock; tests install a ManualClock so that timers fire only when the
// test moves time forward, without sleeping.

#include <chrono>
#include <memory>
#include <mutex>

namespace kyrel::platform {

class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    /// True for a clock that only moves when told to (tests).
    virtual bool isManual() const { return false; }

    /// The clock that timers read: the steady system clock unless a test installed another one.
    static Clock& shared();

    /// Test only: makes `clock` the shared clock; nullptr restores the system clock. A clock once
    /// installed is kept alive until the process ends, so a reader never meets a destroyed clock.
    static void setShared(std::shared_ptr<Clock> clock);
};

/// std::chrono::steady_clock.
class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

/// A clock that stands still until advance() is called. Advancing wakes the main run loop so
/// that timers now due fire on its next turn (drain(), run() or runFor()).
class ManualClock final : public Clock {
  public:
    /// Starts at the current steady time, so timers scheduled before it was installed keep
    /// sensible deadlines.
    ManualClock();
    explicit ManualClock(TimePoint start) : now_(start) {}

    TimePoint now() const override;
    bool isManual() const override { return true; }

    /// Moves time forward by `d` (a negative duration is ignored: the clock is monotonic).
    void advance(Duration d);

  private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

}  // namespace kyrel::platform
