#include "kyrel/capture/NewestFrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kyrel {
namespace {

using namespace std::chrono_literals;

/// Holds the analysis queue inside one analysis until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

struct Stream {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::weak_ptr<int>> frames;  // one per posted frame

    /// A frame's analysis holding the frame (a token standing for its pixels).
    NewestFrameQueue::Analysis analysis(int index, Gate* gate = nullptr) {
        auto frame = std::make_shared<int>(index);
        {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        }
        return [this, frame, gate] {
            if (gate) gate->pass();
            std::lock_guard lock(mutex);
            ran.push_back(*frame);
        };
    }
    int framesHeld() {
        std::lock_guard lock(mutex);
        int held = 0;
        for (const auto& f : frames) held += !f.expired();
        return held;
    }
    std::vector<int> order() {
        std::lock_guard lock(mutex);
        return ran;
    }
};

TEST(NewestFrameQueue, ASlowAnalysisHoldsTheFrameInWorkAndOnlyTheNewestWaiting) {
    auto queue = std::make_shared<platform::DispatchQueue>("analysis");
    auto frames = NewestFrameQueue::make(queue);
    Stream run;
    Gate gate;
    frames->post(run.analysis(0, &gate));
    ASSERT_TRUE(gate.waitEntered());
    for (int i = 1; i <= 50; ++i) frames->post(run.analysis(i));
    EXPECT_EQ(run.framesHeld(), 2);  // the one in work and frame 50
    EXPECT_EQ(frames->droppedCount(), 49u);

    gate.release();
    queue->sync([] {});
    EXPECT_EQ(run.order(), (std::vector<int>{0, 50}));
    EXPECT_EQ(run.framesHeld(), 0);
    // Other work on the analysis queue is untouched and keeps its order.
    std::vector<int> order;
    frames->post([&] { order.push_back(1); });
    queue->async([&] { order.push_back(2); });
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(NewestFrameQueue, CloseDropsTheWaitingFrameAndWaitsOnlyForTheOneInWork) {
    auto queue = std::make_shared<platform::DispatchQueue>("analysis");
    auto frames = NewestFrameQueue::make(queue);
    Stream run;
    Gate gate;
    frames->post(run.analysis(0, &gate));
    ASSERT_TRUE(gate.waitEntered());
    frames->post(run.analysis(1));

    auto closing = std::async(std::launch::async, [&] { frames->close(); });
    // The waiting frame goes at once; close() waits for the frame in work.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (run.framesHeld() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(run.framesHeld(), 1);
    EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
    gate.release();
    ASSERT_EQ(closing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.order(), std::vector<int>{0});

    frames->post(run.analysis(2));  // after close: dropped unrun
    queue->sync([] {});
    EXPECT_EQ(run.order(), std::vector<int>{0});
    EXPECT_EQ(run.framesHeld(), 0);
    EXPECT_EQ(frames->droppedCount(), 2u);
}

TEST(NewestFrameQueue, AnAnalysisMayCloseItsOwnQueueAndAQueueDroppedEarlyRunsNothing) {
    auto queue = std::make_shared<platform::DispatchQueue>("analysis");
    auto frames = NewestFrameQueue::make(queue);
    std::atomic<int> ran{0};
    frames->post([&] {
        frames->close();  // returns at once on the analysis queue
        ++ran;
    });
    queue->sync([] {});
    EXPECT_EQ(ran.load(), 1);

    // A queue whose owner let go before its block ran.
    Gate gate;
    auto early = NewestFrameQueue::make(queue);
    queue->async([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitEntered());
    early->post([&] { ++ran; });
    early.reset();
    gate.release();
    queue->sync([] {});
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kyrel
