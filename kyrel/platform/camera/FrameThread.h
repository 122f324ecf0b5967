#pragma once
// The thread a frame source produces on, with a stop that interrupts its pacing waits.
// Internal to the camera backends.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kyrel::platform {

class FrameThread {
  public:
    FrameThread() = default;
    ~FrameThread() { stop(); }
    FrameThread(const FrameThread&) = delete;
    FrameThread& operator=(const FrameThread&) = delete;

    /// Runs `loop` on a new thread; the loop should return once stopping() is true.
    void start(std::function<void(FrameThread&)> loop);
    /// Asks the loop to end and waits for it. From the loop's own thread it only asks (the
    /// thread finishes on its own).
    void stop();
    bool stopping() const;
    /// Waits until `deadline` or a stop; false when stopping.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kyrel::platform
