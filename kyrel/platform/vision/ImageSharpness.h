#pragma once
// How sharp a picture is: the variance of its Laplacian (OpenCV), on grey levels 0…255.
// A uniform picture measures 0; a sharp card crop of about 1000 × 630 measures in the
// thousands and falls steeply with defocus. Synchronous; no state.

#include "kyrel/platform/media/Image.h"

namespace kyrel::platform {

/// The Laplacian variance of the stored pixels (orientation does not change it); 0 for an
/// empty image.
double laplacianVariance(const Image& image);

}  // namespace kyrel::platform
