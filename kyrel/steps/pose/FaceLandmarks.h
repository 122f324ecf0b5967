#pragma once
// The head-pose classifier of the pose-estimation check: per analysed frame it finds the face
// and its landmarks, classifies the head as straight, up, down, left or right, checks the
// face's size and place against the oval's target rectangle, and keeps a window of the last
// ten positions. From the window it reports a straight checkpoint (with an eyes-open photo),
// a finished pose of the sequence, or a wrong turn.
//
// Window rules, for n = 10 positions: a pose is done when more than 8 are the target and an
// eyes-open straight checkpoint came first; a checkpoint needs more than 8 straight positions
// and none of the target; a wrong pose is reported when the window holds neither the target nor
// straight and fewer than 2 of the pose done last (the window is then emptied).
//
// Threads: detectFace() on the screen's analysis queue, one frame at a time; the result
// callback runs there before detectFace() returns. prepareVRequest() and resetPoses() must be
// called on that queue too (the screen posts them there), so a frame never sees half a reset.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"
#include "kyrel/steps/pose/PoseVocabulary.h"

namespace kyrel {

class FaceLandmarks {
  public:
    using Result = std::function<void(const std::optional<poseResult>& result, const std::optional<KyrelError>& error)>;
    static constexpr std::size_t facePoseDumpSize = 11;

    /// dlib's detector unless another is given (tests script one).
    explicit FaceLandmarks(std::shared_ptr<platform::FaceLandmarkDetecting> detector = nullptr);
    ~FaceLandmarks();

    /// The first pose sequence; switches to the 76-slot landmark roles.
    void prepareVRequest(std::vector<facePosition> poses);
    /// A new sequence from its first pose; the window, the checkpoint and the last pose stay.
    void resetPoses(std::vector<facePosition> poses);
    /// A new sequence after an error or an interruption: also forgets the window and the
    /// straight checkpoint, so the user must look straight again (the last pose stays).
    void restart(std::vector<facePosition> poses);
    /// Classifies one frame against `rect` (preview-layer points) for a preview of `layerSize`.
    void detectFace(const platform::SampleBuffer& sampleBuffer, const platform::Rect& rect,
                    const platform::Size& layerSize, Result result);
    /// The classification of one face of the current frame.
    void faceBig(const platform::FaceObservation& face);
    /// The frame as an image when it shows a face with both eyes open.
    std::optional<platform::Image> checkFace(const platform::SampleBuffer& sampleBuffer);

    int currentPoseCount() const { return currentPoseCount_; }
    facePosition lastPose() const { return lastPose_; }
    bool checkPoint() const { return checkPoint_; }
    std::size_t windowSize() const { return facePoseDump_.size(); }
    std::optional<facePosition> faceCurrentPosition() const { return faceCurrentPosition_; }

  private:
    void report(const poseResult& verdict);

    std::shared_ptr<platform::FaceLandmarkDetecting> detector_;
    std::optional<platform::Rect> rect_;
    std::optional<platform::Size> layerSize_;
    std::optional<platform::SampleBuffer> sampleBuffer_;
    Result result_;
    std::vector<int> landmarkPoints_{62, 33, 29, 40, 9, 50, 20, 3, 4, 45, 60};
    std::vector<facePosition> poses_{facePosition::faceStraight};
    int currentPoseCount_ = 0;
    facePosition lastPose_ = facePosition::faceStraight;
    std::optional<facePosition> faceCurrentPosition_;
    std::vector<facePosition> facePoseDump_;
    bool checkPoint_ = false;
};

}  // namespace kyrel
