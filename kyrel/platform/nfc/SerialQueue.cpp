/*
 * Runs queued closures one at a time, in order, on a thread of its own. async() appends under the
 * shared State's mutex and wakes the thread; the destructor sets stopping, then joins the thread,
 * or detaches it when called from that thread.
 */
#include "kyrel/platform/nfc/SerialQueue.h"

namespace kyrel::platform::nfcdetail {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      state_(std::make_shared<State>()),
      thread_([state = state_] { run(state); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    if (isCurrent())
        thread_.detach();
    else
        thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    state_->cv.notify_one();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&] { return state->stopping || !state->work.empty(); });
            // Returns only when stopping with nothing queued, so queued work drains first.
            if (state->work.empty()) return;
            next = std::move(state->work.front());
            state->work.pop_front();
        }
        // Runs outside the lock, so work may call async() on this queue.
        next();
    }
}

}  // namespace kyrel::platform::nfcdetail
