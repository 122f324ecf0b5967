#pragma once
// Tests only: comparing captured pictures with what a camera showed.

#include "kyrel/platform/media/Image.h"

namespace kyrel::testing {

/// Mean absolute difference of two equally sized images' colour channels (0..255), sampled on
/// every second pixel; 255 when the sizes differ.
double meanDifference(const platform::Image& a, const platform::Image& b);

/// The picture's pixels mirrored left to right (orientation up).
platform::Image mirrored(const platform::Image& image);

}  // namespace kyrel::testing
