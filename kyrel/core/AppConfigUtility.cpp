/*
 * Keeps no state of its own. The shared instance forwards reads and writes to the shared
 * AppConfigStore and hands out the stored tree by value.
 */
#include "kyrel/core/AppConfigUtility.h"

#include "kyrel/config/AppConfigStore.h"

namespace kyrel {

AppConfigUtility& AppConfigUtility::shared() {
    // Allocated once and never deleted, so the reference stays valid even during static
    // destruction.
    static auto* p = new AppConfigUtility;
    return *p;
}

std::optional<AppConfigModel> AppConfigUtility::appConfiguration() const {
    auto config = AppConfigStore::shared().appConfiguration();
    if (!config) return std::nullopt;
    return *config;
}

void AppConfigUtility::setAppConfiguration(AppConfigModel config) {
    AppConfigStore::shared().setAppConfiguration(std::move(config));
}

}  // namespace kyrel
