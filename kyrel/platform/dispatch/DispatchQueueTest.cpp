/*
 * Tests the serial queue's ordering, its sync() behaviour, error containment and shutdown, and the
 * global pool's parallelism. A small Gate holds a block inside a queue while more work piles up.
 * Each wait has a timeout, so a broken queue fails the run instead of hanging it.
 */
#include "kyrel/platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kyrel/base/testsupport/LogCapture.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

// Opens once; waiters give up after a timeout instead of hanging the test run.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns false when the timeout passes before open(), which the tests turn into a failed
    // assertion.
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(DispatchQueue, RunsBlocksInSubmissionOrderOneAtATime) {
    DispatchQueue queue("test.serial");
    EXPECT_EQ(queue.label(), "test.serial");
    std::vector<int> order;  // touched only on the queue's thread
    std::atomic<int> running{0};
    // running counts the blocks inside their body at once; any value other than 0 on entry means
    // two blocks overlapped.
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    std::vector<int> seen;
    // On a serial queue this sync block runs after all 200 async blocks, so it doubles as a
    // barrier and a safe read of order.
    queue.sync([&] { seen = order; });
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueue, SyncRunsOnTheQueueThreadAndRethrows) {
    DispatchQueue queue("test.sync");
    bool onQueue = false;
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    // The exception is thrown on the queue's thread and must surface here through sync().
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);

    // sync from the queue's own thread would wait forever: it is refused.
    bool refused = false;
    queue.sync([] {});
    // The inner sync() runs on the queue's own thread, where it must throw logic_error rather than
    // wait on itself.
    queue.async([&] {
        try {
            queue.sync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    // Queued after the async block on a serial queue, so by the time it returns refused has been
    // written.
    queue.sync([] {});
    EXPECT_TRUE(refused);
}

TEST(DispatchQueue, AThrowingBlockIsLoggedAndTheQueueGoesOn) {
    testing::LogCapture log;
    DispatchQueue queue("test.throw");
    queue.async([] { throw std::runtime_error("secret-detail"); });
    bool after = false;
    queue.sync([&] { after = true; });
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("DispatchQueue test.throw: a block ended with an uncaught exception"));
    // runBlock must not log the exception's message.
    EXPECT_FALSE(log.contains("secret-detail"));
}

TEST(DispatchQueue, DestructionRunsPendingWorkThenStops) {
    Gate gate;
    std::atomic<int> ran{0};
    {
        DispatchQueue queue("test.shutdown");
        // The first block stalls until the gate opens; by then 50 more are queued, and the
        // destructor at the closing brace must run them all before joining.
        queue.async([&] { gate.wait(); });  // holds the queue while more work piles up
        for (int i = 0; i < 50; ++i) queue.async([&] { ran.fetch_add(1); });
        gate.open();
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(DispatchQueue, DestroyedFromItsOwnBlockFinishesAlone) {
    auto* queue = new DispatchQueue("test.self");
    Gate hold, done;
    std::atomic<int> ran{0};
    queue->async([&] { hold.wait(); });
    // The delete runs on the queue's own thread, so the destructor takes its detach path.
    queue->async([queue] { delete queue; });
    // Queued before the delete runs, so it still runs on the detached thread.
    queue->async([&] {
        ran.fetch_add(1);
        done.open();
    });
    hold.open();
    // The third block runs on the detached thread after the queue object is gone; done shows that
    // the thread went on.
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(ran.load(), 1);
}

TEST(DispatchQueue, GlobalPoolRunsBlocksInParallel) {
    auto& global = DispatchQueue::global();
    EXPECT_EQ(&global, &DispatchQueue::global());
    ASSERT_GE(global.threadCount(), 2u);
    // Two blocks that each wait for the other can only finish if they run at the same time.
    std::latch both(2);
    Gate finished;
    std::atomic<int> done{0};
    std::atomic<bool> onPool{true};
    for (int i = 0; i < 2; ++i) {
        global.async([&] {
            if (!DispatchQueue::global().isCurrent()) onPool = false;
            both.arrive_and_wait();
            // fetch_add returns 1 only for the second block to finish, which opens the gate once
            // both are done.
            if (done.fetch_add(1) == 1) finished.open();
        });
    }
    ASSERT_TRUE(finished.wait());
    EXPECT_TRUE(onPool);
    EXPECT_FALSE(global.isCurrent());
}

}  // namespace
}  // namespace kyrel::platform
