#pragma once
// The words the automatic selfie speaks across its detector, its screen, its step and the
// bio-login step: the message keys, the screen-setting keys and the per-face verdict.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/platform/media/Image.h"

namespace kyrel {

/// Message keys. The raw value is shown when a message table has no entry for the key.
enum class autoSelfieInfoState { faceTooBig, faceTooSmall, faceIsOk, notInArea, completed, captureDescription };

/// Screen-setting keys; the raw values are the case names.
enum class autoSelfieConfigState {
    ovalBorderColor,
    ovalBorderSuccessColor,
    primaryButtonBackgroundColor,
    appFontColor,
    appBackgroundColor,
    countTimer,
};

std::string_view rawValue(autoSelfieInfoState state);
/// Exactly the six raw values; anything else (a default message included) gives none.
std::optional<autoSelfieInfoState> autoSelfieInfoStateFromRawValue(std::string_view raw);
std::string_view rawValue(autoSelfieConfigState state);
std::optional<autoSelfieConfigState> autoSelfieConfigStateFromRawValue(std::string_view raw);

using AutoSelfieMessages = std::map<autoSelfieInfoState, std::string>;
using AutoSelfieSettings = std::map<autoSelfieConfigState, std::string>;

/// The six default messages (the initial table of the step and of the screen).
const AutoSelfieMessages& defaultAutoSelfieMessages();

/// One tracked face's verdict for one frame.
struct faceResult {
    bool isDone = false;                  ///< accepted: the photo may be taken
    std::optional<platform::Image> image; ///< the frame, when accepted
    autoSelfieInfoState infoState = autoSelfieInfoState::captureDescription;
};

}  // namespace kyrel
