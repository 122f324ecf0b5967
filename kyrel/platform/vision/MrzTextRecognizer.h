#pragma once
// The on-device recogniser of machine-readable zones: finds the MRZ band in a frame, deskews
// it, cuts its lines into fixed-pitch cells and classifies each cell against OCR-B glyph
// templates, with a confidence per character. It reads only the MRZ, not other text.

#include <memory>

#include "kyrel/platform/vision/TextRecognizer.h"

namespace kyrel::platform {

class MrzTextRecognizer final : public TextRecognizer {
  public:
    /// Renders the OCR-B glyph templates (once per process; shared by every instance).
    MrzTextRecognizer();
    ~MrzTextRecognizer() override;

    /// The MRZ lines found in the frame, top to bottom, one candidate each; no observations
    /// when no MRZ band is found. Fails only when the OCR-B font cannot be loaded.
    using TextRecognizer::recognize;
    TextRecognitionResult recognize(const cv::Mat& image) override;

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

/// One process-wide recogniser, made on first use.
std::shared_ptr<TextRecognizer> sharedMrzTextRecognizer();

}  // namespace kyrel::platform
