/*
 * Keeps one slot for the newest pending analysis and at most one runWaiting() block on the serial
 * queue. post() fills the slot and schedules a block only when none is pending. runWaiting()
 * empties the slot and runs the analysis with working_ set. close() empties the slot and waits on
 * idle_ until working_ clears.
 */
#include "kyrel/capture/NewestFrameQueue.h"

#include <utility>

namespace kyrel {

std::shared_ptr<NewestFrameQueue> NewestFrameQueue::make(std::shared_ptr<platform::DispatchQueue> queue) {
    // The constructor is private, so std::make_shared cannot reach it and plain new is used
    // instead.
    return std::shared_ptr<NewestFrameQueue>(new NewestFrameQueue(std::move(queue)));
}

void NewestFrameQueue::post(Analysis analysis) {
    if (!analysis) return;
    Analysis dropped;  // destroyed outside the lock, with its frame
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            dropped = std::move(analysis);
        } else {
            dropped = std::exchange(waiting_, std::move(analysis));
            // A block already on the queue will pick up the replacement, so only the first post
            // after a run schedules a new block.
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (dropped) ++dropped_;
    }
    if (!schedule) return;
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runWaiting();
    });
}

void NewestFrameQueue::runWaiting() {
    Analysis next;
    {
        std::lock_guard lock(mutex_);
        // Clearing scheduled_ before taking the slot lets a post that arrives during the analysis
        // schedule the next run.
        scheduled_ = false;
        if (closed_ || !waiting_) return;
        next = std::exchange(waiting_, nullptr);
        working_ = true;
    }
    next();
    next = nullptr;  // the frame goes before the queue counts as idle
    {
        std::lock_guard lock(mutex_);
        working_ = false;
    }
    idle_.notify_all();
}

void NewestFrameQueue::close() {
    Analysis dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (waiting_) ++dropped_;
        dropped = std::exchange(waiting_, nullptr);
    }
    dropped = nullptr;  // the waiting frame goes now, not after the frame in work
    // On the analysis queue the caller is the analysis in work, so waiting for working_ to clear
    // would never end.
    if (queue_->isCurrent()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !working_; });
}

std::uint64_t NewestFrameQueue::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace kyrel
