/*
 * Builds the holder: ApiVersions::v1 gets the v1 service and every other version the v2 service,
 * so api() is set whatever is passed.
 */
#include "kyrel/core/KyrelService.h"

#include "kyrel/core/KyrelService_ApiV1.h"
#include "kyrel/core/KyrelService_ApiV2.h"

namespace kyrel {

KyrelService::KyrelService(ApiVersions version) {
    if (version == ApiVersions::v1)
        api_ = KyrelService_ApiV1::create();
    else
        api_ = KyrelService_ApiV2::create();
}

}  // namespace kyrel
