#pragma once
// What every step module does alike with the session: build its own service for the session's
// API version, report a failure to the host's delegate, and ask for the app configuration when
// none is loaded yet.
//
// Threads: any. No lock of the caller may be held: the delegate is the host's code.

#include <memory>
#include <string_view>
#include <vector>

#include "kyrel/model/KyrelError.h"

namespace kyrel {

class KyrelService;

/// A service for the API version ClientUtility holds now (v2 when none is set).
std::shared_ptr<KyrelService> makeStepService();

/// onError(type, errors) on the facade's delegate; nothing without a delegate.
void reportStepError(std::string_view type, std::vector<KyrelError> errors);

/// Requests the app configuration through `service` and stores what arrives (a failure is only
/// logged). Returns at once; the caller goes on without a configuration this time.
void requestAppConfiguration(KyrelService& service);

}  // namespace kyrel
