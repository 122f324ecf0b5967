/*
 * Kyrel::appConfig and Config::sharedInstance return the same singleton, which holds its service
 * in a StepService that tests can renew. fetchAppConfig asks the service's API for the
 * configuration, stores a received one in AppConfigStore before calling the completion, and
 * otherwise logs and passes on an error.
 */
#include "kyrel/steps/config/Config.h"

#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/AppConfigAccess.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/ServiceSupport.h"

namespace kyrel {

Config& Kyrel::appConfig() {
    return Config::sharedInstance();
}

Config& Config::sharedInstance() {
    // Heap-allocated and never deleted, so the instance stays valid during static destruction.
    static auto* p = new Config;
    return *p;
}

std::shared_ptr<KyrelService> Config::service() const {
    return kyrelService_.get();
}

void Config::resetForTesting() {
    kyrelService_.renew();
}

AppConfigModel Config::getApplicationConfig() const {
    return kyrel::getApplicationConfig();
}

void Config::fetchAppConfig(Completion completion) {
    // The completion is moved into the API callback, which is the only place it is called.
    service()->api()->getAppConfig([completion = std::move(completion)](auto config, auto error) {
        if (config) {
            // Stored before the completion runs, so code in the completion already sees the new
            // configuration.
            AppConfigStore::shared().setAppConfiguration(*config);
            if (completion) completion(std::move(config), std::nullopt);
            return;
        }
        // An answer with neither still gets one: the caller learns the fetch failed.
        const auto failure = error.value_or(NetworkError{ErrorCode::networkConnection,
                                                         std::string(ErrorText::networkConnection)});
        logNetworkError(failure);
        if (completion) completion(std::nullopt, failure);
    });
}

}  // namespace kyrel
