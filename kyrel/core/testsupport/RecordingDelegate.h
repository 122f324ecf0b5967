#pragma once
// Tests only: a host delegate that records every call as one text line and lets a test wait
// (bounded) for the calls it expects.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kyrel/core/Kyrel.h"

namespace kyrel::testing {

class RecordingDelegate : public KyrelDelegate, public mrzInfoDelegate {
  public:
    // "profile:<customer>:<status>"
    void onProfileStatus(const std::string& customerId, const wsProfileStatusModel& profile) override;
    // "step:<customer>:<id>=<status>,..." (rules as received)
    void onStepModel(const std::string& customerId,
                     const std::optional<std::vector<KYCRuleModel>>& rules) override;
    // "error:<type>:<code>"
    void onError(const std::string& type, const std::vector<KyrelError>& error) override;
    // "mrz:<document number or nil>:<document id or nil>"
    void mrzInfo(const std::optional<MrzModel>& mrz, const std::optional<std::string>& documentId) override;

    void record(std::string event);
    /// Called with each event as it is recorded (set before the calls start).
    std::function<void(const std::string&)> onEvent;
    std::vector<std::string> events() const;
    /// Waits until `count` events starting with `prefix` were recorded. False on time-out.
    bool waitFor(const std::string& prefix, std::size_t count = 1,
                 std::chrono::seconds timeout = std::chrono::seconds(10)) const;
    std::size_t count(const std::string& prefix) const;

  private:
    std::size_t countLocked(const std::string& prefix) const;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

}  // namespace kyrel::testing
