/*
 * Tracks how far a camera stream has moved. Each frame is registered against the last frame that
 * registered, a sliding window keeps the newest shifts, and the scene counts as still when their
 * signed sum is small. The registration function is injected and defaults to the platform's
 * translation registration. One mutex guards both the previous frame and the history, and it is
 * released while registration runs.
 */
#include "kyrel/capture/ImageStabiltyCheck.h"

#include <cmath>

#include "kyrel/base/Log.h"

namespace kyrel {

ImageStabiltyCheck::ImageStabiltyCheck() : ImageStabiltyCheck(platform::registerTranslation) {}

ImageStabiltyCheck::ImageStabiltyCheck(Registration registration) : registration_(std::move(registration)) {}

void ImageStabiltyCheck::checkImageStabilty(const platform::PixelBuffer& pixelBuffer) {
    std::optional<platform::PixelBuffer> previous;
    {
        std::lock_guard lock(mutex_);
        if (!previousPixelBuffer_) {
            previousPixelBuffer_ = pixelBuffer;
            return;
        }
        // Taking a copy of the shared buffer handle lets the lock drop before the slow
        // registration starts.
        previous = previousPixelBuffer_;
    }
    // Registration runs without the lock, so a clearHistory() from the main queue never waits
    // for it. Frames come from one queue, so nothing else replaces the previous frame meanwhile.
    const platform::RegistrationResult result = registration_(*previous, pixelBuffer);
    if (!result.alignment) {
        logLine("Failed to process request: " + result.error + ".");
        return;
    }
    recordTransposition({result.alignment->tx, result.alignment->ty});
    std::lock_guard lock(mutex_);
    // Only a successful registration moves the reference forward, so after a failure the next
    // frame is measured against the older one.
    previousPixelBuffer_ = pixelBuffer;
}

void ImageStabiltyCheck::recordTransposition(TranspositionPoint cgPoint) {
    std::lock_guard lock(mutex_);
    if (transpositionHistoryPoints_.size() >= maximumHistoryLength) {
        // Erasing from the front keeps the vector at most 15 long, oldest first.
        transpositionHistoryPoints_.erase(transpositionHistoryPoints_.begin());
    }
    transpositionHistoryPoints_.push_back(cgPoint);
}

void ImageStabiltyCheck::clearHistory() {
    std::lock_guard lock(mutex_);
    transpositionHistoryPoints_.clear();
}

bool ImageStabiltyCheck::sceneStabilityAchieved() const {
    std::lock_guard lock(mutex_);
    if (transpositionHistoryPoints_.size() != maximumHistoryLength) return false;
    double x = 0, y = 0;
    for (const auto& p : transpositionHistoryPoints_) {
        x += p.x;
        y += p.y;
    }
    const double moved = std::abs(x) + std::abs(y);
    // Example: fifteen shifts of (1, 0) sum to 15 and pass. Fifteen of (1, 1) give 30 and fail. A
    // sum of exactly 20 fails because the bound is strict.
    return moved < 20;  // false for NaN as well
}

std::size_t ImageStabiltyCheck::historyCount() const {
    std::lock_guard lock(mutex_);
    return transpositionHistoryPoints_.size();
}

}  // namespace kyrel
