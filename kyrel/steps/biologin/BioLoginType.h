#pragma once
// The capture kinds of the bio-login step, and the kind checks of its table setters (shared by
// the builder and the step).

#include <optional>
#include <string_view>

namespace kyrel {

enum class BioLoginType {
    autoSelfie,      // "autoSelfie": the automatic-selfie screen
    manualSelfie,    // "manualSelfie": the same screen with the same arguments
    poseEstimation,  // "poseEstimation": the pose-estimation screen
};

std::string_view rawValue(BioLoginType type);
/// None for a text that names no kind.
std::optional<BioLoginType> bioLoginTypeFromRawValue(std::string_view raw);

/// The pose tables may be set only for the pose kind: otherwise logs "Biologin type is not set
/// as pose estimation" and answers false.
bool acceptsPoseTables(BioLoginType type);
/// The selfie tables may be set only for the two selfie kinds: otherwise logs "Biologin type is
/// not set as autoselfie or manual selfie" and answers false.
bool acceptsSelfieTables(BioLoginType type);

}  // namespace kyrel
