/*
 * Runs the host-driven main queue: blocks from async() plus Timer objects in a map ordered by fire
 * date and scheduling sequence, all under one mutex that Timer's accessors also take. run(),
 * runFor() and drain() each hold a Turn marking the caller as owner. Between turns they alternate
 * runReady(), which runs one batch of blocks and then the due timers, with waitForWork(), which
 * sleeps until blocks arrive, a timer falls due, a deadline passes, or stop() or wake() is called.
 * A timer's block is released only while it is not firing.
 */
#include "kyrel/platform/dispatch/MainQueue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "kyrel/base/Log.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/dispatch/Timer.h"

namespace kyrel::platform {

namespace {
const std::string kMainLabel = "main";
}  // namespace

struct MainQueue::Impl {
    using TimerKey = std::pair<Clock::TimePoint, std::uint64_t>;

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Block> blocks;
    std::map<TimerKey, std::shared_ptr<Timer>> timers;  // by fire date, then scheduling order
    std::uint64_t nextSequence = 1;
    // Bumped by wake(); a waiter compares it with the value it saw before sleeping, so a wake is
    // not missed even without new blocks.
    std::uint64_t wakeGeneration = 0;
    bool stopRequested = false;
    std::thread::id owner;
    std::thread::id lastOwner;
    // Counts nested run/runFor/drain calls on the owner thread; owner is cleared only when the
    // outermost call ends.
    int depth = 0;

    /// Marks the calling thread as the main thread for the lifetime of a run/runFor/drain call.
    class Turn {
      public:
        explicit Turn(Impl& impl) : impl_(impl) {
            std::lock_guard lock(impl_.mutex);
            // Nested calls from the same thread are allowed; a second thread is refused while any
            // call is active.
            if (impl_.depth > 0 && impl_.owner != std::this_thread::get_id()) {
                throw std::logic_error("MainQueue is already run by another thread");
            }
            impl_.owner = std::this_thread::get_id();
            impl_.lastOwner = impl_.owner;
            ++impl_.depth;
        }
        ~Turn() {
            std::lock_guard lock(impl_.mutex);
            if (--impl_.depth == 0) impl_.owner = {};
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        Impl& impl_;
    };

    void insertTimer(const std::shared_ptr<Timer>& timer) {
        timer->sequence_ = nextSequence++;
        timers.emplace(TimerKey{timer->fireDate_, timer->sequence_}, timer);
        timer->scheduled_ = true;
    }

    /// Runs the blocks queued so far, then every timer due now. Returns how many ran.
    /// `honourStop` makes it leave the rest of the batch queued once stop() was requested.
    std::size_t runReady(bool honourStop) {
        std::size_t count = 0;
        std::deque<Block> batch;
        {
            std::lock_guard lock(mutex);
            // Swapping takes only the blocks queued so far; blocks that these blocks queue wait
            // for the next pass, so a block that requeues itself cannot hold this pass forever.
            batch.swap(blocks);
        }
        while (!batch.empty()) {
            Block block = std::move(batch.front());
            batch.pop_front();
            detail::runBlock(block, kMainLabel);
            block = nullptr;
            ++count;
            if (honourStop) {
                std::lock_guard lock(mutex);
                if (stopRequested) {
                    // Put the rest back in front of anything queued meanwhile, order kept.
                    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                        blocks.push_front(std::move(*it));
                    return count;
                }
            }
        }
        for (;;) {
            std::shared_ptr<Timer> timer;
            {
                std::lock_guard lock(mutex);
                if (timers.empty()) break;
                if (honourStop && stopRequested) break;
                auto first = timers.begin();
                // The clock is read again for each timer, so a timer that came due while an
                // earlier one ran also fires in this pass.
                if (first->first.first > Clock::shared().now()) break;
                timer = std::move(first->second);
                timers.erase(first);
                timer->scheduled_ = false;
                // The timer leaves the map and the lock is dropped before its block runs, so the
                // block can reschedule or invalidate timers without deadlocking.
                timer->firing_ = true;
            }
            // block_ is left alone while firing_ is set, so it is read here without the lock.
            try {
                timer->block_(*timer);
            } catch (...) {
                logLine("DispatchQueue main: a timer block ended with an uncaught exception");
            }
            ++count;
            // Declared outside the locked scope, so the old block, and whatever it captured, is
            // destroyed after the mutex is released.
            Timer::Block released;
            {
                std::lock_guard lock(mutex);
                timer->firing_ = false;
                if (timer->valid_ && timer->repeats_) {
                    auto now = Clock::shared().now();
                    // The next date builds on the previous fire date, not on now, so a repeating
                    // timer does not drift by the time its block took.
                    auto next = timer->fireDate_ + timer->interval_;
                    // A timer far behind (a stalled loop, a big clock jump) resynchronises
                    // instead of firing thousands of times.
                    if (now - next > timer->interval_ * 1000) next = now + timer->interval_;
                    timer->fireDate_ = next;
                    insertTimer(timer);
                } else {
                    timer->valid_ = false;
                    released = std::move(timer->block_);
                    timer->block_ = nullptr;
                }
            }
        }
        return count;
    }

    /// Waits until there is something to do, `realDeadline` passes, or stop()/wake() is called.
    /// Returns false when it is time to leave the loop.
    bool waitForWork(const std::chrono::steady_clock::time_point* realDeadline) {
        std::unique_lock lock(mutex);
        if (stopRequested) {
            // The request is consumed here, so a stop() ends exactly one run or runFor and the
            // next call starts fresh.
            stopRequested = false;
            return false;
        }
        if (realDeadline && std::chrono::steady_clock::now() >= *realDeadline) return false;
        if (!blocks.empty()) return true;
        Clock& clock = Clock::shared();
        std::optional<Clock::TimePoint> nextTimer;
        if (!timers.empty()) {
            nextTimer = timers.begin()->first.first;
            // A timer already due returns at once so the caller runs it without sleeping.
            if (*nextTimer <= clock.now()) return true;
        }
        auto generation = wakeGeneration;
        auto ready = [&] { return stopRequested || !blocks.empty() || wakeGeneration != generation; };
        // Only the system clock's deadlines are real time; a manual clock wakes us when it moves.
        std::optional<std::chrono::steady_clock::time_point> until;
        // A manual clock's time has no relation to real time, so its timers give no deadline;
        // ManualClock::advance() wakes the wait instead.
        if (nextTimer && !clock.isManual()) until = *nextTimer;
        // The earlier of the timer date and the runFor deadline wins.
        if (realDeadline && (!until || *realDeadline < *until)) until = *realDeadline;
        if (until) {
            wakeUp.wait_until(lock, *until, ready);
        } else {
            wakeUp.wait(lock, ready);
        }
        // Returning true after any wake-up, including a timeout, sends the caller back through
        // runReady(), which reruns the checks.
        return true;
    }
};

MainQueue::MainQueue() : impl_(new Impl) {}

MainQueue& MainQueue::shared() {
    // Never deleted, so the queue stays usable from threads that run while the process exits.
    static auto* queue = new MainQueue;
    return *queue;
}

void MainQueue::async(Block block) {
    if (!block) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->blocks.push_back(std::move(block));
    }
    impl_->wakeUp.notify_all();
}

void MainQueue::asyncAfter(std::chrono::duration<double> delay, Block block) {
    if (!block) return;
    Timer::scheduledTimer(delay, false, std::move(block));
}

void MainQueue::run() {
    Impl::Turn turn(*impl_);
    for (;;) {
        impl_->runReady(true);
        if (!impl_->waitForWork(nullptr)) return;
    }
}

void MainQueue::runFor(std::chrono::milliseconds duration) {
    Impl::Turn turn(*impl_);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        impl_->runReady(true);
        if (!impl_->waitForWork(&deadline)) return;
    }
}

std::size_t MainQueue::drain() {
    Impl::Turn turn(*impl_);
    std::size_t total = 0;
    while (std::size_t ran = impl_->runReady(false)) total += ran;
    return total;
}

void MainQueue::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopRequested = true;
    }
    impl_->wakeUp.notify_all();
}

bool MainQueue::isCurrent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->depth > 0 && impl_->owner == std::this_thread::get_id();
}

bool MainQueue::isRunning() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->depth > 0;
}

std::thread::id MainQueue::lastRunner() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastOwner;
}

void MainQueue::wake() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->wakeGeneration;
    }
    impl_->wakeUp.notify_all();
}

void MainQueue::resetForTesting() {
    // Removed blocks are moved into these locals and destroyed at the end of the function, after
    // the mutex is released.
    std::deque<Block> droppedBlocks;
    std::vector<Timer::Block> droppedTimerBlocks;
    {
        std::lock_guard lock(impl_->mutex);
        droppedBlocks.swap(impl_->blocks);
        for (auto& [key, timer] : impl_->timers) {
            timer->valid_ = false;
            timer->scheduled_ = false;
            // A firing timer's block is in use by runReady without the lock, so it is left there;
            // runReady releases it once the timer is invalid.
            if (!timer->firing_) droppedTimerBlocks.push_back(std::move(timer->block_));
        }
        impl_->timers.clear();
        impl_->stopRequested = false;
    }
}

std::size_t MainQueue::timerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timers.size();
}

void MainQueue::schedule(const std::shared_ptr<Timer>& timer) {
    {
        std::lock_guard lock(impl_->mutex);
        // An invalidated timer cannot be scheduled again.
        if (!timer->valid_) return;
        timer->fireDate_ = Clock::shared().now() + timer->interval_;
        impl_->insertTimer(timer);
    }
    // The new timer may be earlier than the deadline a waiting loop is using, so the wait is
    // restarted.
    wake();
}

void MainQueue::unschedule(Timer& timer) {
    // Declared before the lock_guard, so it is destroyed after the mutex is unlocked and the
    // block's captures are freed outside it.
    Timer::Block released;
    std::lock_guard lock(impl_->mutex);
    if (!timer.valid_) return;
    timer.valid_ = false;
    if (timer.scheduled_) {
        // The key is rebuilt from the timer's own fire date and sequence, which insertTimer() used
        // to add it.
        impl_->timers.erase({timer.fireDate_, timer.sequence_});
        timer.scheduled_ = false;
    }
    if (!timer.firing_) {
        released = std::move(timer.block_);
        timer.block_ = nullptr;
    }
}

// Timer state lives under the main queue's mutex.
bool Timer::isValid() const {
    // Timer fields are read under the shared main queue's mutex, the same lock runReady and
    // unschedule take to write them.
    std::lock_guard lock(MainQueue::shared().impl_->mutex);
    return valid_;
}

Clock::TimePoint Timer::fireDate() const {
    std::lock_guard lock(MainQueue::shared().impl_->mutex);
    return fireDate_;
}

}  // namespace kyrel::platform
