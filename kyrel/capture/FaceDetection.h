#pragma once
// Face landmarks on one camera frame: the first (largest) face with its 76 landmark slots and
// its yaw and roll (platform/vision/FaceLandmarkDetector.h), or an error, to a completion.
//
// The frame is scaled (stretched, not cropped) to 240 × 320 first and the face is looked for
// there; the results are normalised to that copy. (A 120 × 160 copy would leave a face in the
// oval under the 80 pixels the HOG detector needs.)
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
    static constexpr int kAnalysisWidth = 240;
    static constexpr int kAnalysisHeight = 320;
    static constexpr int kNoPixelBufferCode = 10010;
    static constexpr const char* kNoPixelBufferText = "Failed to obtain a CVPixelBuffer for the current output frame.";

    /// Detects with the process-wide dlib detector unless another is given (tests script one).
    explicit FaceDetection(Completion callback, std::shared_ptr<platform::FaceLandmarkDetecting> detector = nullptr);

    /// Analyses the whole frame; `rect` does not restrict it (kept for the callers' sake).
    void detectFace(const platform::SampleBuffer& sampleBuffer, const platform::ImageRect& rect);

  private:
    void finish(FaceDetectionResult result);

    Completion completion_;
    std::shared_ptr<platform::FaceLandmarkDetecting> detector_;
};

}  // namespace kyrel
