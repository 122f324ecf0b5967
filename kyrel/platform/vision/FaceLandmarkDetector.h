#pragma once
// Faces and their landmarks, in the shape of the phone's face-landmarks results.
//
// The Linux detector is dlib's HOG face detector with the 68-point shape model of Debian's
// libdlib-data (/usr/share/dlib/shape_predictor_68_face_landmarks.dat), loaded once per process
// on first use (about a second). Faces are looked for on the frame as given and, when none is
// found, once more on a copy upsampled twice, since HOG needs faces of about 80 pixels.
//
// Finding a face and placing its landmarks cost differently: HOG detection grows with the
// image, the shape predictor costs the same at any size. So the detector may look on a small
// copy of a frame (detectScaled) while the landmarks are placed on the frame at its own
// resolution, inside the box found on the copy scaled up: on a small copy an eye is a pixel or
// two tall, and whether it reads open would hang on the frame's shape. A face whose box is
// already known (a tracked face) gets its landmarks without any detection (landmarksInBox).
//
// The points depend a little on the box they start from, and a box found on the small copy (or
// followed by the tracker) is not the one dlib would find on the frame: up to a sixth off in
// size and tens of pixels in place, which moves an eye's aspect ratio by up to about 0.05. Where
// that could turn the eyes-open verdict, the points are placed a second time from the box that
// fits them best (dlib's mean face mapped onto them), which comes out the same within a pixel
// or two from any start, dlib's own box included; elsewhere one placement is kept.
//
// An observation carries 76 landmark slots so that code written for the phone's 76-point
// constellation finds its points. The slots:
//   0–67   dlib's 68 points in their order, except these role slots:
//   40, 75 the left face edge (dlib point 0)      50, 59 the right face edge (point 16)
//   46, 60 the nose root (point 27)
//   68–72  dlib points 40, 46, 50, 59, 60 (the points the role slots cover)
//   73, 74 the centres of the left and right eye
// Landmark coordinates are normalised to the face's bounding box, the bounding box to the
// analysed image, both with the origin at the lower left.
//
// Yaw and roll come from cv::solvePnP of six landmarks against a generic 3-D face, and are
// reported in steps of π/4, as the phone reports them, so a frontal face reads exactly 0.
// Yaw is positive when the head turns to the person's own left (the nose towards the image's
// right in an unmirrored frame); roll is positive when the head tilts clockwise in the image.
//
// Threads: detect() may be called from any thread; calls run one at a time.

#include <array>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/vision/RectangleDetector.h"

namespace kyrel::platform {

struct FaceObservation {
    NormalizedRect boundingBox;
    std::vector<NormalizedPoint> allPoints;  ///< the 76 landmark slots
    std::optional<double> yaw;               ///< radians, multiples of π/4
    std::optional<double> roll;              ///< radians, multiples of π/4
};

struct FaceDetectionOutput {
    std::vector<FaceObservation> faces;  ///< largest first; empty: no face
    /// Set when the detection could not run (no model, unusable frame); faces are then empty.
    std::optional<std::string> error;
};

/// A face detector, real or scripted.
class FaceLandmarkDetecting {
  public:
    virtual ~FaceLandmarkDetecting() = default;
    /// Detects faces with landmarks on the frame, synchronously on the calling thread.
    virtual FaceDetectionOutput detect(const PixelBuffer& frame) = 0;
    /// The same on a copy of the whole frame scaled to width × height. Results are normalised
    /// to the copy, which spans the frame, so they hold for the frame as well. This form hands
    /// detect() a four-channel copy; dlib's detector shrinks a grey copy to find the faces and
    /// places their landmarks on the frame itself.
    virtual FaceDetectionOutput detectScaled(const PixelBuffer& frame, int width, int height);
    /// The landmarks of the face inside `box` (normalised to the frame, lower-left origin),
    /// placed on the frame at its own resolution; no face is looked for. The observation keeps
    /// `box` as its bounding box. This form answers with the first face detect() finds on the
    /// frame (scripted detectors script faces, not boxes); dlib's runs only its shape predictor.
    virtual FaceDetectionOutput landmarksInBox(const PixelBuffer& frame, const NormalizedRect& box);
};

/// The dlib detector.
class DlibFaceLandmarkDetector final : public FaceLandmarkDetecting {
  public:
    /// The process-wide detector (the model is loaded on its first detect()).
    static std::shared_ptr<DlibFaceLandmarkDetector> shared();
    FaceDetectionOutput detect(const PixelBuffer& frame) override;
    FaceDetectionOutput detectScaled(const PixelBuffer& frame, int width, int height) override;
    FaceDetectionOutput landmarksInBox(const PixelBuffer& frame, const NormalizedRect& box) override;

    struct Impl;

  private:
    DlibFaceLandmarkDetector() = default;
};

/// Hands out scripted outputs in order; once they are used up, every frame has no face.
class ScriptedFaceLandmarkDetector final : public FaceLandmarkDetecting {
  public:
    void add(FaceDetectionOutput output);
    FaceDetectionOutput detect(const PixelBuffer& frame) override;
    int calls() const;

  private:
    mutable std::mutex mutex_;
    std::vector<FaceDetectionOutput> script_;
    std::size_t next_ = 0;
    int calls_ = 0;
};

struct ImagePoint {
    double x = 0;  ///< pixels, origin at the top left
    double y = 0;
};

/// Under this eye aspect ratio an eye counts as closed (open eyes read about 0.25–0.35).
inline constexpr double kOpenEyeAspectRatio = 0.2;

/// An eye's height over its width from dlib's six points around it, in their order (corner,
/// two upper, corner, two lower), in pixels (or any units equal on both axes).
double eyeAspectRatio(const std::array<ImagePoint, 6>& eye);

/// Whether the eyes-open verdict on dlib's 68 points (pixels) could hang on the box they were
/// placed from: the less open eye reads within 0.08 of kOpenEyeAspectRatio. Such points are
/// placed a second time (see the file's opening comment). Exposed for tests.
bool eyeVerdictUncertain(const std::vector<ImagePoint>& points68);

/// Head pose in radians (not stepped), from dlib's 68 points in pixels of a width × height image.
struct HeadPose {
    double yaw = 0;
    double roll = 0;
    double pitch = 0;
};
std::optional<HeadPose> estimateHeadPose(const std::vector<ImagePoint>& points68, int width, int height);

/// The observation for one face: 68 points and the face box in pixels (top-left origin) of a
/// width × height image. Exposed for tests, which build faces from known geometry.
FaceObservation makeFaceObservation(const std::vector<ImagePoint>& points68, double boxLeft, double boxTop,
                                    double boxWidth, double boxHeight, int width, int height);

}  // namespace kyrel::platform
