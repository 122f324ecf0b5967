#pragma once
// What every step module does alike with the session: build its own service for the session's
// API version, report a failure to the host's delegate, and ask for the app configuration when
// none is loaded yet.
//
// Threads: any. No lock of the caller may be held: the delegate is the host's code, called on
// the caller's thread.

#include <memory>
#include <mutex>
#include <string_view>

#include "kyrel/core/KyrelService.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// A new service for the API version ClientUtility holds now (v2 when none is set).
std::shared_ptr<KyrelService> makeStepService();

/// A step module's own service: built when the step is created, from the API version in force
/// then; replaced only by a test's renew(). Guarded: any thread.
class StepService {
  public:
    StepService() : service_(makeStepService()) {}
    std::shared_ptr<KyrelService> get() const {
        std::lock_guard lock(mutex_);
        return service_;
    }
    /// Tests only: a new service for the API version in force now.
    void renew() {
        auto fresh = makeStepService();
        std::lock_guard lock(mutex_);
        service_ = std::move(fresh);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<KyrelService> service_;
};

/// onError(type, errors) on the facade's delegate; dropped when the host has set none.
void reportStepError(std::string_view type, const KyrelErrors& errors);

/// Requests the app configuration through `service` and stores what arrives (a failure is only
/// logged). Returns at once; the caller goes on without a configuration this time.
void requestAppConfiguration(KyrelService& service);

}  // namespace kyrel
