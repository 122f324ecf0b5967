#pragma once
// Finds document-like quadrilaterals in a frame and straightens one into an upright image.
//
// Detection (OpenCV): edges (Canny) on a grey copy at most 720 pixels on its longer side (a
// whole fraction of the frame),
// contours, polygons (approxPolyDP); a quadrilateral counts when it is convex, every corner is
// within `quadratureTolerance` degrees of a right angle, its shorter side is at least
// `minimumSize` of the frame's shorter side, and its aspect ratio (longer side ÷ shorter side,
// so always ≥ 1) lies in the band. Corners are refined on the full frame.
//
// Coordinates are normalised to the frame (0…1) with the origin at the LOWER left, as the
// phone's vision facility gives them. Everything runs synchronously on the calling thread.

#include <optional>
#include <vector>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel::platform {

struct NormalizedPoint {
    double x = 0;
    double y = 0;
};

struct NormalizedRect {
    double x = 0;  ///< lower-left corner
    double y = 0;
    double width = 0;
    double height = 0;
};

/// A rectangle in pixels of an image.
struct ImageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ImageRect&) const = default;
};

struct RectangleObservation {
    NormalizedPoint topLeft, topRight, bottomLeft, bottomRight;  ///< as the picture is seen
    NormalizedRect boundingBox;
    float confidence = 1.0f;
};

struct RectangleDetectionOptions {
    float minimumAspectRatio = 1.0f;  ///< longer ÷ shorter side
    float maximumAspectRatio = 2.0f;
    float minimumSize = 0.2f;           ///< shorter side relative to the frame's shorter side
    int maximumObservations = 1;        ///< 0: no limit
    float quadratureTolerance = 30.0f;  ///< degrees from 90 at each corner
};

/// The quadrilaterals found, largest first. Empty for an empty frame or nonsensical options.
std::vector<RectangleObservation> detectRectangles(const PixelBuffer& frame, const RectangleDetectionOptions& options);

/// The quadrilateral cut out of the frame and straightened to a rectangle (RGBA, orientation up):
/// its top-left corner at the image's top left; width and height the longer of the two opposite
/// sides. Nullopt for a degenerate quadrilateral (a side under 2 pixels, corners off the frame by
/// more than the frame's size).
std::optional<Image> perspectiveCorrected(const PixelBuffer& frame, const RectangleObservation& quad);

}  // namespace kyrel::platform
