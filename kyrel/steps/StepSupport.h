#pragma once
// What every step module shares: the service it builds for itself, and how it tells the host
// about a failure (the facade delegate's onError(type, errors), when the host has set a
// delegate; otherwise the report is dropped).
//
// Any thread; the delegate is called on the caller's thread, with no SDK lock held.

#include <memory>
#include <string_view>

#include "kyrel/core/KyrelService.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// A new service holder for the API version ClientUtility holds now (v2 when none is set).
std::shared_ptr<KyrelService> newStepService();

void reportStepError(std::string_view type, const KyrelErrors& errors);

}  // namespace kyrel
