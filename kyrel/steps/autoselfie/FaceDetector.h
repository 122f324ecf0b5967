#pragma once
// The per-frame face check of the automatic selfie: a face is found by detection, then
// followed by tracking; each tracked face's size and place are compared with the target (the
// oval's 300 × 400 point rectangle in the preview's coordinates) and, when it fits, the face in
// the tracked box must have open eyes (its landmarks are placed in that box on the frame at its
// own resolution; the face is not detected again). Each outcome is a faceResult or an error.
//
// Outcomes per tracked face: faceTooSmall (height under 0.85 × the target's), faceTooBig (over
// 1.15 ×), notInArea (centre outside 0.85…1.15 × the target centre's x or y), faceIsOk (fits,
// eyes open; the image is the frame). A face that fits with closed eyes gives no report. The
// first frame that finds a face reports nothing: tracking starts on the next frame.
//
// Threads: every call on the caller's one analysis queue; the result callback runs there,
// zero or more times, before detectFace() returns. The tracking list is guarded.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"
#include "kyrel/platform/vision/ObjectTracker.h"
#include "kyrel/steps/autoselfie/AutoSelfieVocabulary.h"

namespace kyrel {

/// Both eyes open by the eye aspect ratio of the 68-point landmarks, measured in pixels of the
/// imageWidth × imageHeight image the face's box is normalised to (a face without its 76 slots
/// counts as closed).
bool eyesOpen(const platform::FaceObservation& face, int imageWidth, int imageHeight);

/// The frame as an image when `face`, found on it, has both eyes open.
std::optional<platform::Image> photoIfEyesOpen(const platform::FaceObservation& face, const platform::PixelBuffer& frame);

/// The eyes-open check of both face screens: the frame as an image when the face `faces` find
/// on it has both eyes open.
std::optional<platform::Image> checkFaceWith(const std::shared_ptr<platform::FaceLandmarkDetecting>& faces,
                                             const platform::SampleBuffer& sampleBuffer);

/// A box normalised to a frame (lower-left origin) in the coordinates of a preview layer of
/// `layerSize` that shows the frame aspect-filled.
platform::Rect layerRectForFrameBox(const platform::NormalizedRect& box, int frameWidth, int frameHeight,
                                    const platform::Size& layerSize);

class FaceDetector {
  public:
    using Result = std::function<void(const std::optional<faceResult>& result, const std::optional<KyrelError>& error)>;
    static constexpr double kMinConfidence = 0.3;

    /// dlib's detector and tracker unless others are given (tests script both).
    explicit FaceDetector(std::shared_ptr<platform::FaceLandmarkDetecting> faces = nullptr,
                          std::shared_ptr<platform::ObjectTracking> tracking = nullptr);

    /// Arms detection; frames before it report nothing.
    void prepareVRequest();
    /// Checks one frame against `rect` (preview-layer points) for a preview of `layerSize`.
    void detectFace(const platform::SampleBuffer& sampleBuffer, const platform::Rect& rect,
                    const platform::Size& layerSize, const Result& result);
    /// The frame as an image when it shows a face with both eyes open (a whole detection).
    std::optional<platform::Image> checkFace(const platform::SampleBuffer& sampleBuffer);
    /// The frame as an image when the face in `box` (normalised to the frame) has both eyes
    /// open: its landmarks are placed in the box, no face is looked for.
    std::optional<platform::Image> checkFaceIn(const platform::PixelBuffer& frame, const platform::NormalizedRect& box);

    /// Faces being followed (diagnostics and tests).
    std::size_t trackedCount() const;

  private:
    struct Tracking {
        std::unique_ptr<platform::ObjectTracker> tracker;
        bool lastFrame = false;
    };

    std::shared_ptr<platform::FaceLandmarkDetecting> faces_;
    std::shared_ptr<platform::ObjectTracking> tracking_;
    bool prepared_ = false;
    mutable std::mutex mutex_;
    std::vector<Tracking> trackingRequests_;
};

}  // namespace kyrel
