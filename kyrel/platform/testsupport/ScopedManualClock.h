#pragma once
// Tests only: installs a fresh ManualClock as the shared clock and empties the
// main queue for the lifetime of the object, then restores the system clock.

#include <cstddef>
#include <memory>

#include "kyrel/platform/dispatch/Clock.h"

namespace kyrel::testing {

class ScopedManualClock {
  public:
    ScopedManualClock();
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    platform::ManualClock& clock() { return *clock_; }
    void advance(platform::Clock::Duration d) { clock_->advance(d); }
    /// Advances the clock, then drains the main queue on the calling thread; returns what ran.
    std::size_t advanceAndDrain(platform::Clock::Duration d);

  private:
    std::shared_ptr<platform::ManualClock> clock_;
};

}  // namespace kyrel::testing
