#include "kyrel/capture/FaceDetection.h"

#include "kyrel/base/Log.h"
#include "kyrel/capture/ImageCheck.h"

namespace kyrel {

FaceDetection::FaceDetection(Completion callback, std::shared_ptr<platform::FaceLandmarkDetecting> detector)
    : completion_(std::move(callback)), detector_(std::move(detector)) {
    if (!detector_) detector_ = platform::DlibFaceLandmarkDetector::shared();
}

void FaceDetection::finish(FaceDetectionResult result) {
    if (completion_) completion_(result);
}

void FaceDetection::detectFace(const platform::SampleBuffer& sampleBuffer, const platform::ImageRect&) {
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        finish({std::nullopt, KyrelError(kNoPixelBufferCode, std::string(kNoPixelBufferText))});
        return;
    }
    const platform::PixelBuffer& frame = *sampleBuffer.imageBuffer;
    auto small = createPixelBuffer(kAnalysisWidth, kAnalysisHeight, frame.pixelFormat());
    if (!small) {
        finish({std::nullopt, KyrelErrorFactory::faceLandmarksFailed("the analysis copy of the frame cannot be made")});
        return;
    }
    resizePixelBuffer(frame, *small, 0, 0, frame.width(), frame.height(), kAnalysisWidth, kAnalysisHeight);
    platform::FaceDetectionOutput output = detector_->detect(*small);
    if (output.error) {
        logLine("Failed to perform SequenceRequest: " + *output.error);
        finish({std::nullopt, KyrelErrorFactory::faceLandmarksFailed(*output.error)});
        return;
    }
    if (output.faces.empty()) {
        finish({std::nullopt, KyrelErrorFactory::faceObservationFailed()});
        logLine("faceObservation failed");
        return;
    }
    finish({std::move(output.faces.front()), std::nullopt});
}

}  // namespace kyrel
