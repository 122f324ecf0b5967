#pragma once
// The keys of the pose-estimation screen's tables: its settings, its messages and its two
// guide-image tables. The screen, and the bio-login step that binds it, keep values under these
// keys (texts; images for the guide tables).

namespace kyrel {

/// Setting keys of the pose-estimation screen (`poseCount` is read as the number of poses).
enum class poseConfigState {
    ovalBorderColor,
    ovalBorderSuccessColor,
    primaryButtonBackgroundColor,
    primaryButtonTextColor,
    primaryButtonBorderColor,
    secondaryButtonBackgroundColor,
    secondaryButtonTextColor,
    secondaryButtonBorderColor,
    buttonRadius,
    appFontColor,
    appBackgroundColor,
    poseCount,
    secondaryGuideVisibility,
    mainGuideVisibility,
};

/// Message keys of the pose-estimation screen.
enum class poseState {
    faceTooBig,
    faceTooSmall,
    faceIsOk,
    closedEyes,
    notInArea,
    wrongPose,
    holdPhoneVertically,
    turnRight,
    turnLeft,
    turnUp,
    turnDown,
    lookStraight,
    next,
    completed,
    errorMessage,
    tryAgain,
    errorTitle,
    confirm,
    captureDescription,
    informationScreenDesc1,
    informationScreenDesc2,
    informationScreenTitle,
    descriptionHeader,
};

/// Keys of the main guide images (the face turned each way).
enum class mainGuideImages { mainGuideUp, mainGuideDown, mainGuideLeft, mainGuideRight, mainGuideStraight };

/// Keys of the secondary guide images (arrows).
enum class secondaryGuideImages { secondaryGuideUp, secondaryGuideDown, secondaryGuideLeft, secondaryGuideRight };

}  // namespace kyrel
