#pragma once
// Translational image registration: how far the picture moved between two frames.
//
// Phase correlation (OpenCV) on grey copies downscaled four times: at full size a 1080×1920
// frame took about 400 ms, at a quarter 5 ms, and the shift is still within a fraction of a
// pixel; it comes back in pixels of the full frame. Synchronous, on the calling thread. Each
// thread keeps its last target's grey copy, so registering a stream frame by frame prepares
// each frame once.

#include <optional>
#include <string>

#include "kyrel/platform/camera/PixelBuffer.h"

namespace kyrel::platform {

struct TranslationalAlignment {
    /// The translation (pixels of the full frame) that moves the picture of `reference` onto
    /// that of `target`: a scene moving right between the frames gives a positive tx.
    double tx = 0;
    double ty = 0;
};

struct RegistrationResult {
    std::optional<TranslationalAlignment> alignment;  ///< absent when registration failed
    std::string error;                                ///< why it failed (no personal data)
};

/// Registers `target` against `reference`. Fails for empty frames, frames of different sizes,
/// frames smaller than 16 × 16 or a non-finite result.
RegistrationResult registerTranslation(const PixelBuffer& reference, const PixelBuffer& target);

}  // namespace kyrel::platform
