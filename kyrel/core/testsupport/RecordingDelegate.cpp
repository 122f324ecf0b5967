/*
 * Each delegate callback formats one text line and hands it to record(). record() calls the
 * onEvent hook, appends the line under the mutex and wakes waiters. count() and waitFor() match
 * lines by prefix.
 */
#include "kyrel/core/testsupport/RecordingDelegate.h"

namespace kyrel::testing {

void RecordingDelegate::onProfileStatus(const std::string& customerId, const wsProfileStatusModel& profile) {
    // A missing status is written as "nil".
    record("profile:" + customerId + ":" + profile.status.value_or("nil"));
}

void RecordingDelegate::onStepModel(const std::string& customerId,
                                    const std::optional<std::vector<KYCRuleModel>>& rules) {
    // For customer "c1", rules {a, ok} and {no id, x} give "step:c1:a=ok,nil=x". Absent or empty
    // rules give "step:c1:".
    std::string text = "step:" + customerId + ":";
    if (rules) {
        for (std::size_t i = 0; i < rules->size(); ++i) {
            if (i) text += ",";
            text += (*rules)[i].id.value_or("nil") + "=" + (*rules)[i].status.value_or("nil");
        }
    }
    record(std::move(text));
}

void RecordingDelegate::onError(const std::string& type, const std::vector<KyrelError>& error) {
    // Only the first error's code is kept. An empty list or a missing code gives "nil".
    std::string code = error.empty() || !error[0].error_code ? "nil" : std::to_string(*error[0].error_code);
    record("error:" + type + ":" + code);
}

void RecordingDelegate::mrzInfo(const std::optional<MrzModel>& mrz,
                                const std::optional<std::string>& documentId) {
    record("mrz:" + (mrz ? mrz->mrzDocumentNumber : std::string("nil")) + ":" + documentId.value_or("nil"));
}

void RecordingDelegate::record(std::string event) {
    // The hook runs before the event is stored and outside the lock, so it may call events() or
    // count() without deadlocking, but it will not see this event there yet.
    if (onEvent) onEvent(event);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // All waiters are woken, because each one waits on its own prefix and count.
    changed_.notify_all();
}

std::vector<std::string> RecordingDelegate::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// The caller must already hold mutex_.
std::size_t RecordingDelegate::countLocked(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : events_)
        if (e.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::size_t RecordingDelegate::count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return countLocked(prefix);
}

bool RecordingDelegate::waitFor(const std::string& prefix, std::size_t count,
                                std::chrono::seconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked again after every wake-up, including spurious ones. wait_for
    // returns the predicate's final result, so the call is true if the count was reached even
    // right at the time-out.
    return changed_.wait_for(lock, timeout, [&] { return countLocked(prefix) >= count; });
}

}  // namespace kyrel::testing
