#pragma once
// The configuration step: the app configuration the session loaded, and a fresh fetch of it
// that every step then reads. No screen. Reached through Kyrel::appConfig() or
// Config::sharedInstance() (the same instance).
//
// Threads: call from any thread. fetchAppConfig's completion runs on the HTTP client's thread
// (or on the caller's, before the call returns, when nothing could be sent), exactly once.

#include <functional>
#include <memory>
#include <optional>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

class Config {
  public:
    using Completion = std::function<void(std::optional<AppConfigModel>, std::optional<NetworkError>)>;

    /// Created on first use with a service for the API version in force then; never destroyed.
    static Config& sharedInstance();

    /// A copy of the loaded configuration. Throws KyrelError 10400 "No configuration loaded"
    /// while none is loaded.
    AppConfigModel getApplicationConfig() const;

    /// Fetches the configuration and, when one came, stores it for every step and passes it on
    /// (an error that came with it is dropped). Otherwise the stored one stays, the error is
    /// written to the log and passed on: the service's, or 10501 "Connection Error" when the
    /// service named none.
    void fetchAppConfig(Completion completion);

    /// Part of the public surface without behaviour: there is no country list to give.
    void getCountryList() const {}

    /// Tests only: a new service for the API version in force now.
    void resetForTesting();
    /// Tests only: the step's service holder (to stand in a scripted service).
    std::shared_ptr<KyrelService> service() const;

  private:
    Config() = default;

    StepService kyrelService_;
};

}  // namespace kyrel
