/*
 * Checks that every message and setting key survives a round trip through its raw value, and pins
 * down a few raw values, the turn order and two image names.
 */
#include "kyrel/steps/pose/PoseVocabulary.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

// Walks each enum by casting each integer from 0 up to its last enumerator. This holds only while
// the cases stay contiguous from zero and descriptionHeader and mainGuideVisibility stay last.
TEST(PoseVocabulary, RawValuesRoundTripAndOnlyThey) {
    EXPECT_EQ(poseStateFromRawValue("lookStraight"), poseState::lookStraight);
    // A default message is not a raw value, so it gives no key.
    EXPECT_EQ(poseStateFromRawValue("düz bak"), std::nullopt);
    EXPECT_EQ(rawValue(poseState::completed), "İşlem tamam");
    for (int i = 0; i <= static_cast<int>(poseState::descriptionHeader); ++i) {
        const auto state = static_cast<poseState>(i);
        EXPECT_EQ(poseStateFromRawValue(rawValue(state)), state) << i;
    }
    for (int i = 0; i <= static_cast<int>(poseConfigState::mainGuideVisibility); ++i) {
        const auto key = static_cast<poseConfigState>(i);
        EXPECT_EQ(poseConfigStateFromRawValue(rawValue(key)), key) << i;
    }
    EXPECT_EQ(facePositionFromRawValue("faceStraight"), facePosition::faceStraight);
    // Pins the order up, down, right, left, which differs from the facePosition declaration order.
    EXPECT_EQ(kFacePositionAllCases, (std::array{facePosition::faceUp, facePosition::faceDown,
                                                 facePosition::faceRight, facePosition::faceLeft}));
    EXPECT_EQ(imageName(mainGuideImages::mainGuideStraight), "face_straight");
    EXPECT_EQ(imageName(secondaryGuideImages::secondaryGuideLeft), "arrow_left");
}

}  // namespace
}  // namespace kyrel
