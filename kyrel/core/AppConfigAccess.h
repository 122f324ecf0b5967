#pragma once
// The SDK-level access to the app configuration: reading the loaded tree with the SDK's
// error, and turning a v2 configuration response into a tree or the error its caller sees.

#include <optional>
#include <utility>

#include "kyrel/base/Bytes.h"
#include "kyrel/config/AppConfigModel.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// A copy of the loaded configuration; throws KyrelError 10400 "No configuration loaded"
/// while none is loaded.
AppConfigModel getApplicationConfig();

/// A v2 configuration response body as its caller receives it: the converted tree, or, for a
/// body that does not decode (a single value of the wrong kind anywhere), no tree and
/// 10501 "Connection Error", the error of every request whose reply does not decode.
std::pair<std::optional<AppConfigModel>, std::optional<KyrelError>> appConfigFromV2Response(ByteView body);

}  // namespace kyrel
