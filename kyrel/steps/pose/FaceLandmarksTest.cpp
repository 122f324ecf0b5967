#include "kyrel/steps/pose/FaceLandmarks.h"

#include <gtest/gtest.h>


#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/FaceDetection.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/steps/autoselfie/FaceDetector.h"
#include "kyrel/steps/testsupport/FaceFrames.h"
#include "sandbox/fixtures/FaceScene.h"

namespace kyrel {
namespace {

using namespace platform;

constexpr int kW = 390;
constexpr int kH = 844;
const Rect kTarget(45, 222, 300, 400);
const Size kLayer{kW, kH};

/// Hands out whatever face the test set last.
class OneFace final : public FaceLandmarkDetecting {
  public:
    FaceDetectionOutput detect(const PixelBuffer&) override {
        FaceDetectionOutput out;
        if (face) out.faces = {*face};
        return out;
    }
    std::optional<FaceObservation> face;
};

/// A face filling the target, with the given angles, the nose-root height offset d from the
/// face edges' mean, and eyes open or closed.
FaceObservation faceWith(double yaw, double roll, double d = 0.03, bool eyesOpen = true, double height = 400) {
    return testing::scriptedFace(
        {{45.0 / kW, 1.0 - (422 + height / 2) / kH, 300.0 / kW, height / kH}, yaw, roll, d, eyesOpen});
}

struct Classifying {
    std::shared_ptr<OneFace> faces = std::make_shared<OneFace>();
    FaceLandmarks classifier{faces};
    SampleBuffer frame{*PixelBuffer::create(kW, kH), MediaTime{0}, 0};
    std::vector<poseResult> verdicts;
    std::vector<KyrelError> errors;

    /// `count` frames showing `face`.
    void show(const FaceObservation& face, int count = 1) {
        faces->face = face;
        for (int i = 0; i < count; ++i)
            classifier.detectFace(frame, kTarget, kLayer, [this](const auto& r, const auto& e) {
                if (r) verdicts.push_back(*r);
                if (e) errors.push_back(*e);
            });
    }
    std::vector<poseState> states() const {
        std::vector<poseState> out;
        for (const auto& v : verdicts) out.push_back(v.infoState);
        return out;
    }
};

TEST(FaceLandmarks, ClassifiesTheHeadPosition) {
    struct Case {
        const char* name;
        double yaw, roll, d;
        std::optional<facePosition> position;
    };
    const Case cases[] = {
        {"turned to its left", 0.785, 0, 0.03, facePosition::faceLeft},
        {"turned to its right", -0.785, 0, 0.03, facePosition::faceRight},
        {"straight", 0, 0, 0.03, facePosition::faceStraight},
        {"down", 0, 0, -0.005, facePosition::faceDown},
        {"d exactly -0.004 is not down", 0, 0, -0.004, facePosition::faceStraight},
        {"up", 0, 0, 0.11, facePosition::faceUp},
        {"d exactly 0.10296 is not up", 0, 0, 0.10296, facePosition::faceStraight},
        {"tilted keeps the previous (none)", 0, 0.785, 0.03, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Classifying run;
        run.classifier.prepareVRequest({facePosition::faceUp});
        run.show(faceWith(c.yaw, c.roll, c.d));
        EXPECT_EQ(run.classifier.faceCurrentPosition(), c.position);
    }
}

TEST(FaceLandmarks, ChecksSizeAndPlaceAndReportsBadInput) {
    Classifying run;
    run.classifier.prepareVRequest({facePosition::faceUp});
    run.show(faceWith(0, 0, 0.03, true, 199));
    run.show(faceWith(0, 0, 0.03, true, 601));
    run.show(faceWith(0, 0, 0.03, true, 200));  // exactly half: passes
    EXPECT_EQ(run.states(), (std::vector{poseState::faceTooSmall, poseState::faceTooBig}));

    testing::LogCapture log;
    auto few = faceWith(0, 0);
    few.allPoints.resize(60);  // fewer than the 76 slots
    run.show(few);
    EXPECT_TRUE(log.contains("unable to get leftFace point"));
    run.faces->face.reset();
    run.show(faceWith(0, 0));
    run.faces->face.reset();
    run.classifier.detectFace(run.frame, kTarget, kLayer, [&](const auto&, const auto& e) {
        if (e) run.errors.push_back(*e);
    });
    run.classifier.detectFace(SampleBuffer{}, kTarget, kLayer, [&](const auto&, const auto& e) {
        if (e) run.errors.push_back(*e);
    });
    ASSERT_EQ(run.errors.size(), 2u);
    EXPECT_EQ(run.errors[0].error_code, 10702);
    EXPECT_EQ(run.errors[1].error_code, 10010);
}

TEST(FaceLandmarks, AWindowOfTenDecidesCheckpointsPosesAndWrongTurns) {
    Classifying run;
    run.classifier.prepareVRequest({facePosition::faceUp, facePosition::faceLeft});
    run.show(faceWith(0, 0), 9);  // nine are never enough
    EXPECT_TRUE(run.verdicts.empty());
    run.show(faceWith(0, 0, 0.03, false));  // the tenth, eyes closed
    EXPECT_EQ(run.states(), std::vector{poseState::closedEyes});
    EXPECT_FALSE(run.classifier.checkPoint());
    run.show(faceWith(0, 0));
    ASSERT_EQ(run.verdicts.size(), 2u);
    EXPECT_EQ(run.verdicts[1].infoState, poseState::lookStraight);
    EXPECT_TRUE(run.verdicts[1].image);
    EXPECT_TRUE(run.classifier.checkPoint());

    // 8 of 10 up do not finish the pose; 9 do.
    run.verdicts.clear();
    run.show(faceWith(0, 0, 0.2), 8);
    EXPECT_TRUE(run.verdicts.empty());
    run.show(faceWith(0, 0, 0.2));
    EXPECT_EQ(run.states(), std::vector{poseState::turnUp});
    EXPECT_EQ(run.classifier.currentPoseCount(), 1);
    EXPECT_EQ(run.classifier.lastPose(), facePosition::faceUp);
    EXPECT_FALSE(run.classifier.checkPoint());
    EXPECT_EQ(run.classifier.windowSize(), 0u);

    // Target left, last pose up: ten right turns are a wrong pose, and the window empties.
    run.verdicts.clear();
    run.show(faceWith(-0.785, 0), 10);
    EXPECT_EQ(run.states(), std::vector{poseState::wrongPose});
    EXPECT_EQ(run.classifier.windowSize(), 0u);
    // Two of the last pose among eight right turns: no verdict.
    run.verdicts.clear();
    run.show(faceWith(0, 0, 0.2), 2);
    run.show(faceWith(-0.785, 0), 8);
    EXPECT_TRUE(run.verdicts.empty());

    // A new sequence starts from its first pose; the window and the last pose stay.
    run.classifier.resetPoses({facePosition::faceDown});
    EXPECT_EQ(run.classifier.currentPoseCount(), 0);
    EXPECT_EQ(run.classifier.lastPose(), facePosition::faceUp);
    EXPECT_EQ(run.classifier.windowSize(), 10u);
}

// dlib for the first look at a frame, then the same answer again: the checkpoint's window
// shows it the one frame ten times, and dlib answers a frame it has seen the same way, so only
// the first look needs the real (and, under a sanitizer, slow) work.
class DlibOncePerFrame final : public FaceLandmarkDetecting {
  public:
    FaceDetectionOutput detect(const PixelBuffer& frame) override {
        return remembered(frame, [&] { return dlib_->detect(frame); });
    }
    FaceDetectionOutput detectScaled(const PixelBuffer& frame, int width, int height) override {
        return remembered(frame, [&] { return dlib_->detectScaled(frame, width, height); });
    }
    FaceDetectionOutput landmarksInBox(const PixelBuffer& frame, const NormalizedRect& box) override {
        return remembered(frame, [&] { return dlib_->landmarksInBox(frame, box); });
    }

  private:
    template <class Look>
    FaceDetectionOutput remembered(const PixelBuffer& frame, Look look) {
        if (seen_ != &frame) {
            seen_ = &frame;
            answer_ = look();
        }
        return answer_;
    }
    std::shared_ptr<DlibFaceLandmarkDetector> dlib_ = DlibFaceLandmarkDetector::shared();
    const PixelBuffer* seen_ = nullptr;
    FaceDetectionOutput answer_;
};

// The straight checkpoint through dlib, on the fixture as it is and on a phone's and a webcam's
// frame: open eyes give the photo, closed eyes the closed-eyes verdict, whatever the shape.
TEST(FaceLandmarks, RealDlibChecksTheEyesOfAStraightLookOnEveryFrameShape) {
    struct Case {
        const char* name;
        SampleBuffer frame;
        poseState verdict;
    };
    const Case cases[] = {
        {"the 240 × 320 fixture", testing::faceFrame("astronaut_face_close.jpg", 240, 320, false, testing::kCloseUpFaceHeight),
         poseState::lookStraight},
        {"open, 720 × 1280", testing::faceFrame("astronaut_face_close.jpg", 720, 1280), poseState::lookStraight},
        {"open, 1280 × 720", testing::faceFrame("astronaut_face_close.jpg", 1280, 720), poseState::lookStraight},
        {"closed, 720 × 1280", testing::faceFrame("astronaut_face_eyes_closed.jpg", 720, 1280), poseState::closedEyes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.frame.imageBuffer) << "fixture missing";
        const PixelBuffer& pixels = *c.frame.imageBuffer;
        // The target is the face itself, as the preview shows it.
        std::optional<NormalizedRect> box;
        FaceDetection([&](const FaceDetectionResult& r) {
            if (r.observation) box = r.observation->boundingBox;
        }).detectFace(c.frame, {});
        ASSERT_TRUE(box);
        const Rect target = layerRectForFrameBox(*box, pixels.width(), pixels.height(), kLayer);
        FaceLandmarks classifier(std::make_shared<DlibOncePerFrame>());
        classifier.prepareVRequest({facePosition::faceUp});
        std::vector<poseResult> verdicts;
        for (int i = 0; i < 10; ++i)
            classifier.detectFace(c.frame, target, kLayer, [&](const auto& r, const auto&) {
                if (r) verdicts.push_back(*r);
            });
        EXPECT_EQ(classifier.faceCurrentPosition(), facePosition::faceStraight);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].infoState, c.verdict);
        EXPECT_EQ(verdicts[0].image.has_value(), c.verdict == poseState::lookStraight);
    }
}

}  // namespace
}  // namespace kyrel
