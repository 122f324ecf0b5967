#include "kyrel/core/KyrelService.h"

#include "kyrel/core/KyrelService_ApiV2.h"

namespace kyrel {

KyrelService::KyrelService(ApiVersions version) {
    if (version == ApiVersions::v2) api_ = KyrelService_ApiV2::create();
}

}  // namespace kyrel
