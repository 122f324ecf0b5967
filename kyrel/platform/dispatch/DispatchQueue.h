#pragma once
// Work queues in the phone's model: a serial queue owns one thread and runs its
// blocks one at a time in the order they were submitted; the global queue is a
// fixed pool of threads running blocks concurrently. The main queue, which the
// host drives, is MainQueue.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kyrel::platform {

class ConcurrentQueue;

class DispatchQueue {
  public:
    using Block = std::function<void()>;

    explicit DispatchQueue(std::string label);
    /// Runs every block already submitted, then stops the thread. Called from a block of this
    /// very queue, it lets the thread finish the remaining blocks on its own and returns at once.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    /// Queues `block` and returns at once. Blocks run in submission order, one at a time.
    void async(Block block);
    /// Queues `block` and waits until it has run; an exception it throws is rethrown here.
    /// Throws std::logic_error when called from this queue's own thread (it would wait forever).
    void sync(Block block);
    /// True on this queue's thread.
    bool isCurrent() const;
    const std::string& label() const;

    /// The process-wide concurrent pool (created on first use, never destroyed).
    static ConcurrentQueue& global();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

/// A fixed pool of worker threads taking blocks in submission order and running them in parallel.
class ConcurrentQueue {
  public:
    using Block = std::function<void()>;

    void async(Block block);
    /// True on one of the pool's threads.
    bool isCurrent() const;
    std::size_t threadCount() const;

  private:
    friend class DispatchQueue;
    explicit ConcurrentQueue(std::size_t threads);
    ~ConcurrentQueue() = delete;  // lives until the process ends
    struct State;
    State* state_;
};

namespace detail {
/// Runs a queued block; an exception escaping it is logged (without its text, which may hold
/// data) and swallowed so that one faulty block cannot take the queue's thread down.
void runBlock(const std::function<void()>& block, const std::string& label) noexcept;
}  // namespace detail

}  // namespace kyrel::platform
