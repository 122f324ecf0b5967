#pragma once
// The on-device recogniser of machine-readable zones: finds the MRZ band in a frame by its
// signature (two or three parallel lines of one glyph height, a glyph in every cell), rectifies
// each line onto a fronto-parallel grid of cells (following tilt, slant and a changing pitch),
// divides out uneven lighting, and classifies each cell against OCR-B glyph templates, with a
// confidence per character. It reads only the MRZ, not other text, and gives no lines rather
// than a line it could not place on the zone's grid.

#include <memory>

#include "kyrel/platform/vision/TextRecognizer.h"

namespace kyrel::platform {

class MrzTextRecognizer final : public TextRecognizer {
  public:
    /// Renders the OCR-B glyph templates (once per process; shared by every instance).
    MrzTextRecognizer();
    ~MrzTextRecognizer() override;

    /// The MRZ lines found in the frame, top to bottom, one candidate each (3 x 30, 2 x 44 or
    /// 2 x 36 characters); no observations when no MRZ band is found. Each character carries a
    /// confidence from 0 to 1 (its glyph correlation, lowered when another glyph that its
    /// field's check digit would not catch comes close); a line's is its lowest. Synchronous on
    /// the calling thread; one recogniser may serve several threads (its state is read-only).
    /// Fails only when the OCR-B font cannot be loaded.
    using TextRecognizer::recognize;
    TextRecognitionResult recognize(const cv::Mat& image) override;

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

/// One process-wide recogniser, made on first use.
std::shared_ptr<TextRecognizer> sharedMrzTextRecognizer();

}  // namespace kyrel::platform
