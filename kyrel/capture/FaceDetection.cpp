/*
 * Finds a face on one sample. The constructor fixes the completion and the detector, falling back
 * to the shared dlib detector. detectFace() checks the image buffer, works out the shape-kept
 * analysis size and calls detectScaled() on the detector. The detector's output is mapped to
 * exactly one result, which goes through finish().
 */
#include "kyrel/capture/FaceDetection.h"

#include <algorithm>
#include <cmath>

#include "kyrel/base/Log.h"

namespace kyrel {

FaceDetection::FaceDetection(Completion callback, std::shared_ptr<platform::FaceLandmarkDetecting> detector)
    : completion_(std::move(callback)), detector_(std::move(detector)) {
    // Filling in the shared detector here lets detectFace() dereference detector_ without a check.
    if (!detector_) detector_ = platform::DlibFaceLandmarkDetector::shared();
}

// Example: 720 × 960 gives a longer side of 960, so 720 × 320 / 960 = 240 and the copy is 240 ×
// 320.
std::pair<int, int> FaceDetection::analysisSize(int frameWidth, int frameHeight) {
    const int longer = std::max(frameWidth, frameHeight);
    // A zero or negative size gives {0, 0} and avoids dividing by zero.
    if (longer <= 0) return {0, 0};
    auto side = [&](int length) {
        // The maths is done in double, so large frames cannot overflow. The max keeps very thin
        // frames at least one pixel wide: 1000 × 3 gives lround(0.96) = 1, so 320 × 1.
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(length) * kAnalysisSize / longer)));
    };
    return {side(frameWidth), side(frameHeight)};
}

// Without a completion the result is dropped.
void FaceDetection::finish(FaceDetectionResult result) {
    if (completion_) completion_(result);
}

void FaceDetection::detectFace(const platform::SampleBuffer& sampleBuffer, const platform::ImageRect&) {
    // A missing or invalid buffer ends with 10010 before the detector is touched.
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        finish({std::nullopt, KyrelError(kNoPixelBufferCode, std::string(kNoPixelBufferText))});
        return;
    }
    const platform::PixelBuffer& frame = *sampleBuffer.imageBuffer;
    const auto [width, height] = analysisSize(frame.width(), frame.height());
    platform::FaceDetectionOutput output = detector_->detectScaled(frame, width, height);
    // A detector error wins even if faces were also returned.
    if (output.error) {
        logLine("Failed to perform SequenceRequest: " + *output.error);
        finish({std::nullopt, KyrelErrorFactory::faceLandmarksFailed(*output.error)});
        return;
    }
    // The completion runs before the log line is written.
    if (output.faces.empty()) {
        finish({std::nullopt, KyrelErrorFactory::faceObservationFailed()});
        logLine("faceObservation failed");
        return;
    }
    // Only the first face is delivered; the rest are dropped.
    finish({std::move(output.faces.front()), std::nullopt});
}

}  // namespace kyrel
