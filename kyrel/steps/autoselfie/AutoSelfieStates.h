#pragma once
// The keys of the automatic-selfie screen's tables: its settings (colours, countdown) and its
// messages. The screen, and the bio-login step that binds it, keep text values under these keys.

namespace kyrel {

/// Setting keys of the automatic-selfie screen.
enum class autoSelfieConfigState {
    ovalBorderColor,
    ovalBorderSuccessColor,
    primaryButtonBackgroundColor,
    appFontColor,
    appBackgroundColor,
    countTimer,
};

/// Message keys of the automatic-selfie screen.
enum class autoSelfieInfoState {
    faceTooBig,
    faceTooSmall,
    faceIsOk,
    notInArea,
    completed,
    captureDescription,
};

}  // namespace kyrel
