#pragma once
// Hands camera frames from a screen's frame queue to its analysis queue with at most one frame
// waiting. A frame's analysis that arrives while another waits takes its place (the older is
// dropped, as the camera output drops late frames), so a slow analysis always works on the
// newest frame and nothing piles up; close() drops the waiting frame and waits only for the
// one in work.
//
//     analysis_ = NewestFrameQueue::make(analysisQueue);
//     // frame queue:
//     analysis_->post([weak, sample] { ... analyse sample ... });
//     // teardown:
//     analysis_->close();
//
// Threads and lifetimes:
//  - post() from any thread; the analyses run on the analysis queue one at a time, in the order
//    posted (minus the dropped ones). Other blocks on that queue run as they were queued;
//  - close() from any thread. Off the analysis queue it returns once the analysis in work (if
//    any) has returned; on the analysis queue (an analysis that ends its own screen) it returns
//    at once. After it returns no analysis starts, and later posts are dropped;
//  - a dropped analysis is destroyed outside the lock on the thread that dropped it (with the
//    frame it holds);
//  - the object may be dropped on any thread: a block already queued then finds it gone and
//    does nothing.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "kyrel/platform/dispatch/DispatchQueue.h"

namespace kyrel {

class NewestFrameQueue : public std::enable_shared_from_this<NewestFrameQueue> {
  public:
    using Analysis = std::function<void()>;

    /// Runs analyses on `queue` (a serial queue, held strongly).
    static std::shared_ptr<NewestFrameQueue> make(std::shared_ptr<platform::DispatchQueue> queue);

    /// Queues one frame's analysis, replacing the one waiting (see the file comment).
    void post(Analysis analysis);
    /// Ends the queue (see the file comment). Idempotent.
    void close();

    /// Analyses dropped unrun since the queue was made (diagnostics and tests).
    std::uint64_t droppedCount() const;

  private:
    explicit NewestFrameQueue(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    void runWaiting();

    const std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    Analysis waiting_;
    bool scheduled_ = false;  // a runWaiting() block is on the queue
    bool working_ = false;
    bool closed_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace kyrel
