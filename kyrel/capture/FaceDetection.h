#pragma once
// Face landmarks on one camera frame: the first (largest) face with its 76 landmark slots and
// its yaw and roll (platform/vision/FaceLandmarkDetector.h), or an error, to a completion.
//
// The face is looked for on a copy of the whole frame scaled so that its longer side is 320
// pixels, its shape kept (a 720 × 1280 frame gives 180 × 320, a 1280 × 720 one 320 × 180): faces
// keep their proportions, so the detector finds them. The landmarks are then placed on the frame
// at its own resolution, inside the box found on the copy (dlib's detectScaled): on the copy an
// eye is a pixel or two tall, and the eyes-open verdict would depend on the frame's shape. The
// copy spans the frame, so the results, normalised to it, are normalised to the frame as well.
// (A copy half that size would leave a face in the oval under the 80 pixels the HOG detector
// needs.)
//
// Outcomes, each delivered exactly once per detectFace() call, on the calling thread, before
// detectFace() returns:
//   success: the first face;
//   10010 "Failed to obtain a CVPixelBuffer for the current output frame.": no image buffer;
//   10701 "faceObservation failed": no face in the frame;
//   10702 with the reason: the small copy cannot be made or the detector cannot run.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"

namespace kyrel {

struct FaceDetectionResult {
    std::optional<platform::FaceObservation> observation;  ///< set on success
    std::optional<KyrelError> error;                        ///< set on failure
    bool succeeded() const { return observation.has_value(); }
};

class FaceDetection {
  public:
    using Completion = std::function<void(const FaceDetectionResult& result)>;
    /// The longer side of the analysis copy, in pixels.
    static constexpr int kAnalysisSize = 320;
    static constexpr int kNoPixelBufferCode = 10010;
    static constexpr const char* kNoPixelBufferText = "Failed to obtain a CVPixelBuffer for the current output frame.";

    /// Detects with the process-wide dlib detector unless another is given (tests script one).
    explicit FaceDetection(Completion callback, std::shared_ptr<platform::FaceLandmarkDetecting> detector = nullptr);

    /// Analyses the whole frame; `rect` does not restrict it (kept for the callers' sake).
    void detectFace(const platform::SampleBuffer& sampleBuffer, const platform::ImageRect& rect);

    /// The analysis copy's size for a frame: its longer side kAnalysisSize, its shape kept.
    static std::pair<int, int> analysisSize(int frameWidth, int frameHeight);

  private:
    void finish(FaceDetectionResult result);

    Completion completion_;
    std::shared_ptr<platform::FaceLandmarkDetecting> detector_;
};

}  // namespace kyrel
