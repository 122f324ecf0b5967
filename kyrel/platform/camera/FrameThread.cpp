/*
 * Runs a frame loop on its own thread. stop() sets the flag under the mutex and wakes waitUntil,
 * so a pacing wait ends early. It then joins the thread, or detaches it when called from the
 * loop's own thread, where joining would deadlock.
 */
#include "kyrel/platform/camera/FrameThread.h"

namespace kyrel::platform {

void FrameThread::start(std::function<void(FrameThread&)> loop) {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    thread_ = std::thread([this, loop = std::move(loop)] { loop(*this); });
}

void FrameThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool FrameThread::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool FrameThread::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, [&] { return stopping_; });
    return !stopping_;
}

}  // namespace kyrel::platform
