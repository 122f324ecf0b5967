#pragma once
// A serial work queue on one thread of its own: the delegate queue of a
// tag-reader session and the platform queue of a tag.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kyrel::platform::nfcdetail {

class SerialQueue {
  public:
    explicit SerialQueue(std::string label);
    /// Runs the work already queued, then stops the thread (which is left to
    /// finish on its own when the queue is destroyed from its own work).
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const { return label_; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kyrel::platform::nfcdetail
