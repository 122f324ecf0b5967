/*
 * Tests of the shared main queue, driven from the test thread through drain(), run() and runFor().
 * Each test gets a fresh manual clock from the fixture, so timers fire only when the test moves
 * that clock with advance() or advanceAndDrain(). Blocks are queued with async() or asyncAfter(),
 * sometimes from a DispatchQueue worker, and stop() ends a running loop. The queue is one shared
 * object that is never destroyed, so each test drains or fires what it queues before it ends.
 */
#include "kyrel/platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/dispatch/Timer.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

// The clock member is declared before `main`, so the manual clock is in place before the test body
// queues anything.
class MainQueueTest : public ::testing::Test {
  protected:
    kyrel::testing::ScopedManualClock clock;
    MainQueue& main = MainQueue::shared();
};

// drain() returns 3 here: block 1, block 2, and then block 3, which block 1 queues while the drain
// is already running.
TEST_F(MainQueueTest, DrainRunsQueuedBlocksInOrderIncludingTheOnesTheyQueue) {
    std::vector<int> order;
    bool current = false;
    main.async([&] {
        order.push_back(1);
        // Recorded inside the block, because isCurrent() is true only while this thread is inside
        // drain().
        current = main.isCurrent();
        main.async([&] { order.push_back(3); });
    });
    main.async([&] { order.push_back(2); });
    EXPECT_FALSE(main.isCurrent());
    EXPECT_EQ(main.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(current);
    // A second drain finds nothing, so the first one ran the nested block too and did not leave it
    // for a later turn.
    EXPECT_EQ(main.drain(), 0u);
}

TEST_F(MainQueueTest, BlocksFromOtherThreadsRunOnTheThreadDrivingTheLoop) {
    DispatchQueue worker("test.worker");
    std::thread::id ranOn;
    // sync() waits until the worker has queued the block, so it is queued before run() starts on
    // this thread.
    worker.sync([&] {
        main.async([&] {
            ranOn = std::this_thread::get_id();
            main.stop();
        });
    });
    main.run();  // returns once the block has called stop()
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainQueueTest, RunReturnsWhenStoppedFromAnotherThread) {
    DispatchQueue worker("test.stopper");
    std::atomic<bool> ran{false};
    // async() lets stop() race with run(): a stop() that comes before run() makes run() return at
    // once, so the block may still be queued afterwards.
    worker.async([&] {
        main.async([&] { ran = true; });
        main.stop();
    });
    main.run();
    main.drain();  // anything stop() left queued
    EXPECT_TRUE(ran);
}

// stop() inside block 1 makes run() return right after that block, so block 2 stays queued until
// the drain below.
TEST_F(MainQueueTest, StopLeavesTheRestOfTheBatchQueued) {
    std::vector<int> order;
    main.async([&] {
        order.push_back(1);
        main.stop();
    });
    main.async([&] { order.push_back(2); });
    main.run();
    EXPECT_EQ(order, (std::vector<int>{1}));
    main.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MainQueueTest, RunForReturnsAfterItsTime) {
    bool ran = false;
    main.async([&] { ran = true; });
    main.runFor(20ms);  // the clock is manual: a timer could not end it, only real time does
    EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, RunForWakesWhenTheManualClockAdvances) {
    std::atomic<bool> fired{false};
    // The timer is due at 5 s on the manual clock. Only the worker's advance wakes the waiting
    // runFor(), and the timer's stop() then ends it.
    Timer::scheduledTimer(5s, false, [&] {
        fired = true;
        main.stop();
    });
    DispatchQueue worker("test.advance");
    worker.async([&] { clock.advance(5s); });
    main.runFor(10s);  // returns through stop() long before 10 s
    EXPECT_TRUE(fired);
}

TEST_F(MainQueueTest, OneShotTimerFiresOnceWhenTheClockReachesItsTime) {
    int fired = 0;
    auto timer = Timer::scheduledTimer(2.0s, false, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    // Nothing is due at time zero, so drain() reports no firings.
    EXPECT_EQ(main.drain(), 0u);
    // At 1999 ms the timer is 1 ms short. The next 1 ms brings the clock exactly to the 2 s
    // deadline, and the timer fires.
    clock.advanceAndDrain(1999ms);
    EXPECT_EQ(fired, 0);
    clock.advanceAndDrain(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    clock.advanceAndDrain(10s);
    EXPECT_EQ(fired, 1);
    // A one-shot timer drops out of the queue's timer list once it has fired.
    EXPECT_EQ(main.timerCount(), 0u);
}

TEST_F(MainQueueTest, RepeatingTimerFiresEachPeriodUntilInvalidated) {
    std::vector<Clock::TimePoint> firedAt;
    const auto start = clock.clock().now();
    // Period 1 s, so the loop below sees firings at 1, 2 and 3 s after start.
    auto timer = Timer::scheduledTimer(1s, true, [&] { firedAt.push_back(clock.clock().now()); });
    for (int i = 1; i <= 3; ++i) {
        clock.advanceAndDrain(1s);
        ASSERT_EQ(firedAt.size(), static_cast<std::size_t>(i));
        EXPECT_EQ(firedAt.back() - start, std::chrono::seconds(i));
    }
    // Missed periods are made up, one firing each.
    clock.advanceAndDrain(3s);
    // Jumping from 3 s to 6 s makes up the firings for 4, 5 and 6 s, which gives 6 in all, and the
    // next one is at 7 s.
    EXPECT_EQ(firedAt.size(), 6u);
    EXPECT_EQ(timer->fireDate() - start, 7s);

    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    clock.advanceAndDrain(5s);
    EXPECT_EQ(firedAt.size(), 6u);
}

TEST_F(MainQueueTest, TimerInvalidatedFromItsOwnBlockStopsAndReleasesTheBlock) {
    auto token = std::make_shared<int>(0);
    int count = 0;
    std::weak_ptr<int> watch = token;
    // The block holds the only reference to `token` once it is reset below, so `watch` expires
    // only when the run loop drops the block.
    Timer::scheduledTimer(1s, true, [&count, token](Timer& t) {
        if (++count == 3) t.invalidate();
    });
    token.reset();
    // Five steps of 1 s, but the third firing invalidates the timer, so `count` stops at 3.
    for (int i = 0; i < 5; ++i) clock.advanceAndDrain(1s);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(watch.expired());  // the run loop let go of the block and its captures
}

TEST_F(MainQueueTest, TimersFireInDeadlineOrderAndTheLoopKeepsThemAlive) {
    std::vector<char> order;
    // The returned pointers are dropped at once: the queue alone keeps these timers alive until
    // they fire.
    Timer::scheduledTimer(3s, false, [&] { order.push_back('c'); });
    Timer::scheduledTimer(1s, false, [&] { order.push_back('a'); });
    main.asyncAfter(1.5s, [&] { order.push_back('b'); });
    // asyncAfter() counts here as well, so it is scheduled as a one-shot timer.
    EXPECT_EQ(main.timerCount(), 3u);
    clock.advanceAndDrain(5s);
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

TEST_F(MainQueueTest, AThrowingBlockIsLoggedAndTheLoopGoesOn) {
    testing::LogCapture log;
    bool after = false;
    // One throwing queued block and one throwing timer, with a normal block queued after them. All
    // three are run by the single advanceAndDrain() below.
    main.async([] { throw std::runtime_error("x"); });
    Timer::scheduledTimer(1s, false, [] { throw std::runtime_error("y"); });
    main.async([&] { after = true; });
    clock.advanceAndDrain(1s);
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("uncaught exception"));
}

TEST_F(MainQueueTest, TimersUseTheSystemClockWhenNoManualClockIsInstalled) {
    // With no manual clock, timers follow real time, so runFor() has to wait for the real
    // millisecond to pass.
    Clock::setShared(nullptr);
    EXPECT_FALSE(Clock::shared().isManual());
    bool fired = false;
    Timer::scheduledTimer(1ms, false, [&] {
        fired = true;
        main.stop();
    });
    main.runFor(10s);  // stop() ends it as soon as the real millisecond has passed
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace kyrel::platform
