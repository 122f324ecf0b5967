/*
 * Runs rectangle detection on the calling thread, then posts the straightened crop and the
 * bounding box in pixels to the main queue.
 */
#include "kyrel/capture/RectangleDetection.h"

#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel {

void RectangleDetection::detectRectangle(const platform::PixelBuffer& pixelBuffer, double minimumAspectRatio,
                                         double maximumAspectRatio, Completion completion) {
    platform::RectangleDetectionOptions options;
    options.minimumAspectRatio = static_cast<float>(minimumAspectRatio);
    options.maximumAspectRatio = static_cast<float>(maximumAspectRatio);
    // These options set the size and corner-angle limits and allow at most one observation, so
    // front() below is the only candidate.
    options.minimumSize = 0.4f;
    options.maximumObservations = 1;
    options.quadratureTolerance = 5.0f;
    auto found = platform::detectRectangles(pixelBuffer, options);
    // If nothing is found or there is no completion, nothing is posted and no callback ever runs.
    if (found.empty() || !completion) return;
    // The crop is made on the main queue; the block owns what it needs, not the detector.
    platform::MainQueue::shared().async(
        [frame = pixelBuffer, observation = found.front(), completion = std::move(completion)] {
            const double w = frame.width(), h = frame.height();
            const auto& box = observation.boundingBox;
            // boundingBox is in fractions of the frame; for example, {0.25, 0.1, 0.5, 0.8} on a
            // 1280 × 720 frame becomes {320, 72, 640, 576} pixels.
            const platform::ImageRect rect{box.x * w, box.y * h, box.width * w, box.height * h};
            completion(imageExtraction(observation, frame), rect);
        });
}

std::optional<platform::Image> RectangleDetection::imageExtraction(const platform::RectangleObservation& observation,
                                                                   const platform::PixelBuffer& pixelBuffer) {
    return platform::perspectiveCorrected(pixelBuffer, observation);
}

}  // namespace kyrel
