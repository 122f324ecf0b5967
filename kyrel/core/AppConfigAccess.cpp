/*
 * Bridges the configuration store and v2 responses to SDK errors. Reading returns a copy of the
 * stored tree or throws 10400. A response that fails to decode becomes 10501 with no tree.
 */
#include "kyrel/core/AppConfigAccess.h"

#include "kyrel/api/v2/ApiV2_AppConfigModel.h"
#include "kyrel/config/AppConfigStore.h"

namespace kyrel {

AppConfigModel getApplicationConfig() {
    auto config = AppConfigStore::shared().appConfiguration();
    if (!config) throw KyrelErrorFactory::noConfigurationLoaded();
    return *config;
}

std::pair<std::optional<AppConfigModel>, std::optional<KyrelError>> appConfigFromV2Response(ByteView body) {
    auto decoded = decodeAppConfigV2(body);
    if (!decoded) return {std::nullopt, KyrelErrorFactory::connectionError()};
    return {std::move(*decoded), std::nullopt};
}

}  // namespace kyrel
