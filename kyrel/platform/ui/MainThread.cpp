/*
 * Decides whether the calling thread may change the view tree: the thread now running the main
 * queue or, while none runs it, the first thread that ever asked or the queue's last runner. A
 * breach is logged, printed and aborts the process.
 */
#include "kyrel/platform/ui/MainThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kyrel/base/Log.h"
#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel::platform {

namespace {
struct UiThreadRecord {
    std::mutex mutex;
    std::thread::id first;
};
UiThreadRecord& record() {
    // The record is never deleted, so calls made while statics are being destroyed still find it.
    static auto* r = new UiThreadRecord;
    return *r;
}
}  // namespace

bool isUiThread() {
    MainQueue& main = MainQueue::shared();
    if (main.isCurrent()) return true;
    if (main.isRunning()) return false;  // another thread owns the loop right now
    auto& r = record();
    std::lock_guard lock(r.mutex);
    // A default id means no thread has asked yet, so the first caller claims the record.
    if (r.first == std::thread::id()) r.first = std::this_thread::get_id();
    return r.first == std::this_thread::get_id() || main.lastRunner() == std::this_thread::get_id();
}

namespace detail {
void reportUiThreadBreach(const char* what) {
    logLine(std::string("UI changed off the main thread: ") + what);
    // Printed as well as logged, because abort follows at once.
    std::fprintf(stderr, "UI changed off the main thread: %s\n", what);
    std::abort();
}
}  // namespace detail

}  // namespace kyrel::platform
