#pragma once
// What every step module shares: the service it builds for itself, and how it tells the host
// about a failure (the facade delegate's onError(type, errors), when the host has set a
// delegate; otherwise the report is dropped).
//
// Any thread; the delegate is called on the caller's thread, with no SDK lock held.

#include <memory>
#include <mutex>
#include <string_view>

#include "kyrel/core/KyrelService.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// A new service holder for the API version ClientUtility holds now (v2 when none is set).
std::shared_ptr<KyrelService> newStepService();

/// A step module's own service: built when the step is created, from the API version in force
/// then; replaced only by a test's renew(). Guarded: any thread.
class StepService {
  public:
    StepService() : service_(newStepService()) {}
    std::shared_ptr<KyrelService> get() const {
        std::lock_guard lock(mutex_);
        return service_;
    }
    /// Tests only: a new service for the API version in force now.
    void renew() {
        auto fresh = newStepService();
        std::lock_guard lock(mutex_);
        service_ = std::move(fresh);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<KyrelService> service_;
};

void reportStepError(std::string_view type, const KyrelErrors& errors);

}  // namespace kyrel
