#pragma once
// The words the pose-estimation liveness check speaks across its step, its screen, its
// head-pose classifier and the bio-login step: message keys, setting keys, guide-image keys,
// head positions and the classifier's verdict. Each enumeration is one table in the .cpp.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/platform/media/Image.h"

namespace kyrel {

/// Message keys. The raw value is shown when a message map has no entry for the key.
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

/// Screen-setting keys; the raw values are the case names.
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

/// Main guide images (a face turned each way), with their bundle image names.
enum class mainGuideImages { mainGuideUp, mainGuideDown, mainGuideLeft, mainGuideRight, mainGuideStraight };
/// Secondary guide images (arrows), with their bundle image names.
enum class secondaryGuideImages { secondaryGuideUp, secondaryGuideDown, secondaryGuideLeft, secondaryGuideRight };

/// Head positions; raw values are the case names.
enum class facePosition { faceStraight, faceUp, faceDown, faceLeft, faceRight };

std::string_view rawValue(poseState state);
/// Exactly the 23 raw values; anything else (a default message included) gives none.
std::optional<poseState> poseStateFromRawValue(std::string_view raw);
std::string_view rawValue(poseConfigState key);
std::optional<poseConfigState> poseConfigStateFromRawValue(std::string_view raw);
std::string_view rawValue(facePosition position);
std::optional<facePosition> facePositionFromRawValue(std::string_view raw);

/// The bundle image name of a guide ("face_up", "arrow_left", ...).
std::string_view imageName(mainGuideImages key);
std::string_view imageName(secondaryGuideImages key);

/// The positions the screen draws its random turns from: the four turns only, right before left.
inline constexpr std::array<facePosition, 4> kFacePositionAllCases{facePosition::faceUp, facePosition::faceDown,
                                                                    facePosition::faceRight, facePosition::faceLeft};

using PoseMessages = std::map<poseState, std::string>;
using PoseSettings = std::map<poseConfigState, std::string>;

/// The pose step's built-in messages (22 keys; no `captureDescription`) and settings (9 keys),
/// which the bio-login step uses too.
const PoseMessages& defaultPoseMessages();
const PoseSettings& defaultPoseSettings();
/// The guide images of the resource bundle by key; a missing or undecodable one is left out
/// (and logged), so a screen shows nothing there instead of failing.
std::map<mainGuideImages, platform::Image> bundleMainGuideImages();
std::map<secondaryGuideImages, platform::Image> bundleSecondaryGuideImages();

/// The head-pose classifier's verdict for one frame.
struct poseResult {
    bool isDone = false;
    std::optional<platform::Image> image;
    poseState infoState = poseState::captureDescription;
};

}  // namespace kyrel
