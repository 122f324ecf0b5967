/*
 * Classifies each analysed frame's head pose and turns a sliding window of those poses into
 * verdicts. detectFace() stores the frame, target rectangle, layer size and callback, then runs a
 * synchronous face detection whose found face goes to faceBig(). faceBig() classifies the head
 * from yaw, roll and three landmark heights, rejects faces of the wrong size or place, and then
 * updates the window. All decisions depend on state kept between frames: the current pose index,
 * the last finished pose, the straight checkpoint and the window.
 */
#include "kyrel/steps/pose/FaceLandmarks.h"

#include <algorithm>

#include "kyrel/base/Log.h"
#include "kyrel/capture/FaceDetection.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/steps/autoselfie/FaceDetector.h"

namespace kyrel {

using namespace platform;

namespace {

// Decisions wait for this many entries. The window is capped at facePoseDumpSize (11): pushing an
// 11th entry erases the oldest, so every decision sees exactly ten positions.
constexpr std::size_t kWindow = 10;

// The state reported when a pose of the sequence is finished. The trailing return covers enum
// values outside the listed cases.
poseState turnState(facePosition position) {
    switch (position) {
        case facePosition::faceStraight: return poseState::lookStraight;
        case facePosition::faceUp: return poseState::turnUp;
        case facePosition::faceDown: return poseState::turnDown;
        case facePosition::faceLeft: return poseState::turnLeft;
        case facePosition::faceRight: return poseState::turnRight;
    }
    return poseState::lookStraight;
}

}  // namespace

// A null detector falls back to the shared dlib detector, so detector_ is never null.
FaceLandmarks::FaceLandmarks(std::shared_ptr<FaceLandmarkDetecting> detector)
    : detector_(detector ? std::move(detector) : DlibFaceLandmarkDetector::shared()) {}

FaceLandmarks::~FaceLandmarks() {
    logLine("face landmarks unloaded");
}

void FaceLandmarks::prepareVRequest(std::vector<facePosition> poses) {
    poses_ = std::move(poses);
    // currentPoseCount_ is not reset here, so calling this in the middle of a sequence keeps its
    // progress.
    landmarkPoints_ = {49, 26, 34, 75, 0, 59, 8, 16, 22, 67, 46};
}

void FaceLandmarks::resetPoses(std::vector<facePosition> poses) {
    poses_ = std::move(poses);
    currentPoseCount_ = 0;
}

void FaceLandmarks::restart(std::vector<facePosition> poses) {
    resetPoses(std::move(poses));
    facePoseDump_.clear();
    checkPoint_ = false;
}

void FaceLandmarks::report(const poseResult& verdict) {
    if (result_) result_(verdict, std::nullopt);
}

void FaceLandmarks::detectFace(const SampleBuffer& sampleBuffer, const Rect& rect, const Size& layerSize,
                               Result result) {
    // These are stored before the buffer is checked because faceBig() reads them later, through
    // the detection callback. The callback from the previous frame is replaced.
    sampleBuffer_ = sampleBuffer;
    result_ = std::move(result);
    layerSize_ = layerSize;
    rect_ = rect;
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        if (result_)
            result_(std::nullopt, KyrelError(FaceDetection::kNoPixelBufferCode,
                                             std::string(FaceDetection::kNoPixelBufferText)));
        return;
    }
    // The callback runs before detection.detectFace() returns, so `this` and the stored frame are
    // still valid inside it. A result with neither a face nor an error reports nothing.
    FaceDetection detection(
        [this](const FaceDetectionResult& r) {
            if (r.observation) {
                faceBig(*r.observation);
            } else if (r.error && result_) {
                result_(std::nullopt, KyrelError(ErrorCode::faceLandmarksFailed, r.error->error_message));
            }
        },
        detector_);
    detection.detectFace(sampleBuffer, ImageRect{});
}

void FaceLandmarks::faceBig(const FaceObservation& face) {
    if (!layerSize_) return logLine("previewLayer failed");
    if (!rect_) return logLine("rect failed");
    if (!sampleBuffer_) return logLine("sampleBuffer failed");

    // Landmark roles: left face edge, right face edge, nose root (only their heights are used).
    auto pointY = [&](std::size_t role) -> std::optional<double> {
        // An index outside the face's points gives none, so a face with too few landmarks (for
        // example 60) is logged and dropped without a verdict.
        const int index = landmarkPoints_[role];
        if (index < 0 || static_cast<std::size_t>(index) >= face.allPoints.size()) return std::nullopt;
        return face.allPoints[index].y;
    };
    const auto left = pointY(3);
    if (!left) return logLine("unable to get leftFace point");
    const auto right = pointY(5);
    if (!right) return logLine("unable to get rightFace point");
    const auto nose = pointY(10);
    if (!nose) return logLine("unable to get noseroot point");
    if (!face.yaw) return logLine("unable to get yaw value");
    if (!face.roll) return logLine("unable to get roll value");

    const double yaw = *face.yaw;
    const double roll = *face.roll;
    // Any nonzero yaw decides left or right before height is checked. Example: edges at 0.40 and
    // 0.42 give a mean of 0.41; a nose at 0.40 gives d = -0.01, which is below -0.004, so the face
    // is down. If roll is nonzero and d is in range, the previous position stays, and it can
    // remain unset.
    if (yaw > 0) {
        faceCurrentPosition_ = facePosition::faceLeft;
    } else if (yaw < 0) {
        faceCurrentPosition_ = facePosition::faceRight;
    } else {
        const double d = *nose - (*right + *left) / 2;
        if (d < -0.004) {
            faceCurrentPosition_ = facePosition::faceDown;
        } else if (d > 0.10296) {
            faceCurrentPosition_ = facePosition::faceUp;
        } else if (roll == 0) {
            faceCurrentPosition_ = facePosition::faceStraight;
        }
    }

    const PixelBuffer* frame = sampleBuffer_->imageBuffer ? &*sampleBuffer_->imageBuffer : nullptr;
    if (!frame || !frame->valid()) return logLine("cvImageBuffer failed");
    // The face box is mapped into preview-layer points, so it can be compared with rect_, which is
    // already in that space.
    const Rect f = layerRectForFrameBox(face.boundingBox, frame->width(), frame->height(), *layerSize_);
    const Rect& t = *rect_;
    // The height must lie between 0.5 and 1.5 times the target height, bounds included. For a
    // 400-point target, 199 is too small, 200 passes and 601 is too big.
    if (f.height() < 0.5 * t.height()) return report({false, std::nullopt, poseState::faceTooSmall});
    if (f.height() > 1.5 * t.height()) return report({false, std::nullopt, poseState::faceTooBig});
    const double fx = f.x() + f.width() / 2, fy = f.y() + f.height() / 2;
    const double tx = t.x() + t.width() / 2, ty = t.y() + t.height() / 2;
    // Each centre coordinate of the face must lie in (0.5, 1.5] times the target's centre
    // coordinate. For a target centre x of 195, fx must be in (97.5, 292.5]. Size and place
    // verdicts skip the window entirely.
    if (!(0.5 * tx < fx && fx <= 1.5 * tx && 0.5 * ty < fy && fy <= 1.5 * ty))
        return report({false, std::nullopt, poseState::notInArea});

    if (!faceCurrentPosition_) return;
    // Once every pose of the sequence is done, frames are no longer added to the window.
    if (static_cast<std::size_t>(currentPoseCount_) + 1 > poses_.size()) return;
    facePoseDump_.push_back(*faceCurrentPosition_);
    if (facePoseDump_.size() >= facePoseDumpSize) facePoseDump_.erase(facePoseDump_.begin());
    if (facePoseDump_.size() < kWindow) return;

    const double n = static_cast<double>(facePoseDump_.size());
    auto count = [&](facePosition p) { return static_cast<double>(std::count(facePoseDump_.begin(), facePoseDump_.end(), p)); };
    const facePosition target = poses_[currentPoseCount_];
    // While any entry matches the target, only completion is possible: 9 of 10 matches plus an
    // earlier checkpoint. Otherwise nothing is reported.
    if (count(target) > 0) {
        if (count(target) > 0.8 * n && checkPoint_) {
            lastPose_ = target;
            ++currentPoseCount_;
            facePoseDump_.clear();
            checkPoint_ = false;
            report({true, std::nullopt, turnState(*faceCurrentPosition_)});
        }
    } else if (count(facePosition::faceStraight) > 0) {
        if (count(facePosition::faceStraight) > 0.8 * n) {
            // The eyes are judged on the face this frame's detection found: a second
            // detection of the same frame would find the same face.
            auto image = photoIfEyesOpen(face, *frame);
            if (!image) {
                logLine("ciImage2 failed");
                report({false, std::nullopt, poseState::closedEyes});
            } else {
                report({false, std::move(image), poseState::lookStraight});
                checkPoint_ = true;
            }
        }
    } else if (count(lastPose_) < 0.2 * n) {
        facePoseDump_.clear();
        report({false, std::nullopt, poseState::wrongPose});
    }
}

std::optional<Image> FaceLandmarks::checkFace(const SampleBuffer& sampleBuffer) {
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        logLine("cvImageBuffer failed");
        return std::nullopt;
    }
    // The eyes check uses the same detector as detectFace().
    return checkFaceWith(detector_, sampleBuffer);
}

}  // namespace kyrel
