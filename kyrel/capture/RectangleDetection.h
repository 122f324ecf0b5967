#pragma once
// Finds the document in a camera frame and cuts it out straightened: at most one quadrilateral
// of the given aspect band (longer side ÷ shorter side), corners within 5° of a right angle,
// shorter side at least 0.4 of the frame's. The crop and the quadrilateral's bounding box (in
// frame pixels, origin at the LOWER left) go to the completion on the main queue.
//
// Threads: detectRectangle() runs the detection on the calling thread (a frame queue) and
// returns; the crop is made and the completion runs later on the main queue, at most once per
// call and only when a quadrilateral was found. The frame is kept alive until then (its pixels
// are shared and never reused), and the detector object may be dropped at once.

#include <functional>
#include <optional>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/vision/RectangleDetector.h"

namespace kyrel {

class RectangleDetection {
  public:
    using Completion = std::function<void(std::optional<platform::Image> image, std::optional<platform::ImageRect> box)>;

    /// See the file comment. An empty frame or a band with minimum > maximum finds nothing.
    void detectRectangle(const platform::PixelBuffer& pixelBuffer, double minimumAspectRatio,
                         double maximumAspectRatio, Completion completion);

    /// The observation's quadrilateral straightened into an upright image (nullopt when it is
    /// degenerate). Any thread.
    static std::optional<platform::Image> imageExtraction(const platform::RectangleObservation& observation,
                                                          const platform::PixelBuffer& pixelBuffer);
};

}  // namespace kyrel
