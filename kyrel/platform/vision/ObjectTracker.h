#pragma once
// Following one object (a face found by the detector) from frame to frame, in the shape of the
// phone's object-tracking requests: start from a box on one frame, then ask each later frame
// where the object went and how sure the tracker is.
//
// The Linux tracker is dlib's correlation_tracker on a grey 240 × 320 copy of the frame. Its
// peak-to-sidelobe ratio (about 20 or more on a firm lock, under 7 once the object is lost) is
// mapped to a confidence of 0…1 as ratio / 20, clamped, so the phone's 0.3 cut-off sits at a
// ratio of 6.
//
// Threads: a tracker belongs to the one queue that feeds it frames.

#include <memory>
#include <optional>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/vision/RectangleDetector.h"

namespace kyrel::platform {

struct TrackedObject {
    NormalizedRect boundingBox;  ///< lower-left origin, normalised to the frame
    double confidence = 0;       ///< 0…1
};

class ObjectTracker {
  public:
    virtual ~ObjectTracker() = default;
    /// The object on the next frame, or none when the frame cannot be used.
    virtual std::optional<TrackedObject> update(const PixelBuffer& frame) = 0;
};

/// Makes trackers, real or scripted.
class ObjectTracking {
  public:
    virtual ~ObjectTracking() = default;
    /// A tracker locked on `box` of `frame`, or null when the frame or box cannot be used.
    virtual std::unique_ptr<ObjectTracker> startTracking(const PixelBuffer& frame, const NormalizedRect& box) = 0;
};

/// dlib's correlation tracker.
std::shared_ptr<ObjectTracking> dlibObjectTracking();

}  // namespace kyrel::platform
