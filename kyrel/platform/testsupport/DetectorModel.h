#pragma once
// Tests only: a real object-detection model file, written at test time as an ONNX graph with
// Debian's python3-onnx, that any test can run through the OpenCV DNN loader.
//
// The graph takes "image" (1 × 3 × H × W, RGB 0…1), "iouThreshold" and "confidenceThreshold"
// (1 × 1 each) and gives five detections of one class each:
//   confidence  = the means of the red, green and blue channels, then the two thresholds;
//   coordinates = (0.3 + 0.1 c, 0.2 + 0.2 c, 0.5 c, 0.25 c) for the row's confidence c
//                 (centre x, centre y, width, height, normalised).
// So a test knows every score and box the runner must read for a frame of a known colour, and
// sees that the thresholds it sets reach the model.

#include <filesystem>
#include <string>

namespace kyrel::testing {

struct DetectorBox {
    double x, y, width, height;  ///< centre x, centre y, width, height
};

/// The box the model gives a detection of confidence `c`.
DetectorBox channelMeanDetectorBox(double c);

/// Writes the model to `file`; false with the reason in `error` (python3-onnx missing, ...).
bool writeChannelMeanDetector(const std::filesystem::path& file, std::string& error);

}  // namespace kyrel::testing
