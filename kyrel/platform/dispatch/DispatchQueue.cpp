/*
 * Implements the serial DispatchQueue and the global ConcurrentQueue on one pattern. A State holds
 * a mutex, a condition variable and a deque of blocks; async() fills the deque, and worker threads
 * pop one block, drop the lock to run it through detail::runBlock, then relock. A serial queue
 * shares its State with its one thread, so that thread can outlive the queue object, while the
 * pool's State and threads are never freed. sync() is built on async() plus a done flag local to
 * each call.
 */
#include "kyrel/platform/dispatch/DispatchQueue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kyrel/base/Log.h"

namespace kyrel::platform {

namespace detail {
void runBlock(const std::function<void()>& block, const std::string& label) noexcept {
    try {
        block();
    } catch (...) {
        logLine("DispatchQueue " + label + ": a block ended with an uncaught exception");
    }
}
}  // namespace detail

namespace {
void nameThread(const std::string& label) {
    // Linux limits thread names to 15 bytes.
    std::string name = label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
}
}  // namespace

// ---- serial queue ------------------------------------------------------------------------

struct DispatchQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Block> blocks;
    bool closing = false;
    std::thread thread;
    std::thread::id threadId;

    void loop() {
        nameThread(label);
        std::unique_lock lock(mutex);
        for (;;) {
            // Once closing is set, the loop keeps popping until the deque is empty, which is how
            // the destructor's pending blocks still run.
            wakeUp.wait(lock, [&] { return closing || !blocks.empty(); });
            if (blocks.empty()) return;  // closing and nothing left
            Block block = std::move(blocks.front());
            blocks.pop_front();
            // Unlocking while the block runs lets it call async() on this queue without
            // deadlocking.
            lock.unlock();
            detail::runBlock(block, label);
            block = nullptr;  // release captures outside the lock
            lock.lock();
        }
    }
};

DispatchQueue::DispatchQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    std::lock_guard lock(state_->mutex);
    // The thread captures its own copy of the shared_ptr, so State survives if the thread is
    // detached after the queue is destroyed. The lock is held until threadId is written, and the
    // loop takes this mutex before running any block, so a block's isCurrent() sees the id.
    state_->thread = std::thread([state = state_] { state->loop(); });
    state_->threadId = state_->thread.get_id();
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wakeUp.notify_all();
    // Joining from the queue's own thread would wait on itself, so a queue deleted from one of its
    // blocks detaches instead.
    if (std::this_thread::get_id() == state_->thread.get_id()) {
        state_->thread.detach();  // the thread holds the state and finishes on its own
    } else {
        state_->thread.join();
    }
}

void DispatchQueue::async(Block block) {
    if (!block) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->blocks.push_back(std::move(block));
    }
    state_->wakeUp.notify_one();
}

void DispatchQueue::sync(Block block) {
    if (!block) return;
    if (isCurrent()) {
        throw std::logic_error("DispatchQueue " + state_->label + ": sync called on its own thread");
    }
    // These locals are captured by reference; this is sound only because sync() does not return
    // until the block has set done.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The exception is carried back to the caller instead of reaching runBlock, which would only
    // log it.
    std::exception_ptr failure;
    async([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        // Notifying while holding doneMutex keeps the waiter from returning and destroying
        // doneSignal before notify_one has finished.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

bool DispatchQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->threadId;
}

const std::string& DispatchQueue::label() const {
    return state_->label;
}

ConcurrentQueue& DispatchQueue::global() {
    // hardware_concurrency() may return 0; the max keeps the pool at 4 threads or more.
    static auto* pool = new ConcurrentQueue(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

// ---- concurrent pool ---------------------------------------------------------------------

struct ConcurrentQueue::State {
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Block> blocks;
    std::vector<std::thread::id> threadIds;
    std::size_t threadCount = 0;
};

ConcurrentQueue::ConcurrentQueue(std::size_t threads) : state_(new State) {
    state_->threadCount = threads;
    // Each worker takes this mutex before reading the deque, so none runs until every thread id is
    // recorded for isCurrent().
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread worker([state = state_] {
            nameThread("kyrel.global");
            std::unique_lock lock(state->mutex);
            // Workers have no exit path; the pool runs until the process ends.
            for (;;) {
                state->wakeUp.wait(lock, [&] { return !state->blocks.empty(); });
                Block block = std::move(state->blocks.front());
                state->blocks.pop_front();
                lock.unlock();
                detail::runBlock(block, "global");
                block = nullptr;
                lock.lock();
            }
        });
        state_->threadIds.push_back(worker.get_id());
        worker.detach();  // the pool lives until the process ends
    }
}

void ConcurrentQueue::async(Block block) {
    if (!block) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->blocks.push_back(std::move(block));
    }
    state_->wakeUp.notify_one();
}

bool ConcurrentQueue::isCurrent() const {
    std::lock_guard lock(state_->mutex);
    return std::find(state_->threadIds.begin(), state_->threadIds.end(), std::this_thread::get_id()) !=
           state_->threadIds.end();
}

std::size_t ConcurrentQueue::threadCount() const {
    return state_->threadCount;
}

}  // namespace kyrel::platform
