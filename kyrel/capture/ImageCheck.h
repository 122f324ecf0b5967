#pragma once
// The sharpness test of capture candidates, and the pixel-buffer helpers the face detection
// uses to make its small copy of a frame.
//
// Sharpness is the variance of the image's Laplacian (platform/vision/ImageSharpness.h), a
// real number, compared with a threshold given in steps: threshold = blurVariance ×
// kVariancePerStep. Step 0 takes every image that has pixels; the ID capture's automatic step 3
// (variance 45) takes a sharp card and a slightly soft one and refuses a clearly blurred one.
// Calibration, on the synthetic 1000 × 630 card crop of sandbox/fixtures/CardScene.h: sharp
// ≈ 680, Gaussian blur σ 1 ≈ 87, σ 1.5 ≈ 30, σ 2 ≈ 12, σ 3 ≈ 3.5; a uniform image measures 0.
//
// Threads: everything runs synchronously on the calling thread; nothing is shared.

#include <cstdint>
#include <optional>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel {

class ImageCheck {
  public:
    /// Laplacian variance per threshold step.
    static constexpr double kVariancePerStep = 15.0;

    /// True when the image is sharp enough: its measure is at least blurVariance ×
    /// kVariancePerStep. An empty image is never sharp.
    bool blurCheck(const platform::Image& image, int blurVariance) const;
    /// The measure itself.
    static double blurValue(const platform::Image& image);
};

/// A new zeroed buffer, or nullopt after printing "Error: could not create pixel buffer <why>"
/// (a size that is not positive or too large, or a format that is not four bytes per pixel).
std::optional<platform::PixelBuffer> createPixelBuffer(int width, int height, std::uint32_t pixelFormat);

/// Scales the crop (cropX, cropY, cropWidth × cropHeight) of `from` into the top-left scaleWidth ×
/// scaleHeight pixels of `to`, the four channels alike. Prints and changes nothing when `from` has
/// no pixels ("Error: could not lock source pixel buffer"), when `to` is shared or empty ("Error:
/// could not lock destination pixel buffer"), when the formats differ, or when the crop or the
/// target does not lie inside its buffer ("Error: crop or scale outside the pixel buffer").
void resizePixelBuffer(const platform::PixelBuffer& from, platform::PixelBuffer& to, int cropX, int cropY,
                       int cropWidth, int cropHeight, int scaleWidth, int scaleHeight);

}  // namespace kyrel
