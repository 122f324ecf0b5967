#pragma once
// The main queue: blocks and timers that belong to the UI thread. A phone runs it
// for the app; here the host drives it from a thread of its choice with run(),
// runFor() or drain(), and that thread is the "main thread" while it does.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "kyrel/platform/dispatch/Clock.h"

namespace kyrel::platform {

class Timer;

class MainQueue {
  public:
    using Block = std::function<void()>;

    /// The one main queue (created on first use, never destroyed).
    static MainQueue& shared();

    /// Queues `block` to run on the next turn of the loop. Callable from any thread.
    void async(Block block);
    /// Runs `block` once `delay` (seconds, any std::chrono duration) has passed on the shared
    /// clock: a one-shot timer.
    void asyncAfter(std::chrono::duration<double> delay, Block block);

    /// Runs blocks and timers on the calling thread until stop() is called.
    void run();
    /// Runs blocks and timers for about `duration` of real time (or until stop()), then returns.
    void runFor(std::chrono::milliseconds duration);
    /// Runs everything ready now: queued blocks (including those they queue) and timers due on
    /// the shared clock; returns the number of blocks and timer firings run. Never waits.
    std::size_t drain();
    /// Makes the running run()/runFor() return after the current block; when none is running,
    /// the next one returns at once. Callable from any thread.
    void stop();

    /// True on the thread that is inside run(), runFor() or drain().
    bool isCurrent() const;

    /// True while some thread is inside run(), runFor() or drain().
    bool isRunning() const;
    /// The thread that last ran the queue (a default id before any did).
    std::thread::id lastRunner() const;

    /// Wakes a waiting run()/runFor() so that it looks at the clock again (a manual clock calls this).
    void wake();

    /// Test only: drops every queued block and scheduled timer and clears a pending stop().
    void resetForTesting();

    /// Number of scheduled, valid timers (diagnostics and tests).
    std::size_t timerCount() const;

    struct Impl;

  private:
    friend class Timer;
    MainQueue();
    ~MainQueue() = delete;
    void schedule(const std::shared_ptr<Timer>& timer);
    void unschedule(Timer& timer);

    Impl* impl_;
};

}  // namespace kyrel::platform
