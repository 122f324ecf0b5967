#pragma once
// Redrawing captured images: upright before they are stored or uploaded, and turned by an
// angle (the ID capture view's vertical capture).

#include "kyrel/platform/media/Image.h"

namespace kyrel {

/// The image drawn upright: an image whose orientation is already up comes back unchanged;
/// otherwise a new image of the shown size in points (truncated to whole pixels) at scale 1,
/// orientation up. An empty image comes back unchanged.
platform::Image fixedOrientation(const platform::Image& image);

/// The image (drawn upright) turned by `radians` (positive turns clockwise on screen) about its
/// centre, on a canvas that is the bounding box of the turned image rounded outwards to whole
/// points, at scale 1; uncovered canvas is transparent. A quarter turn of a w × h image gives
/// an h × w image. A non-finite angle or an empty image comes back unchanged.
platform::Image rotate(const platform::Image& image, double radians);

}  // namespace kyrel
