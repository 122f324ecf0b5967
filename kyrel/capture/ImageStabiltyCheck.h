#pragma once
// Scene stability of a camera stream: registers each frame against the one before and keeps
// the last 15 shifts; the scene is stable when they add up to less than 20 pixels (|Σx| + |Σy|),
// so shifts in opposite directions cancel. The capture screens feed it every frame and ask it
// before they look for the document.
//
// Threads: frames come from the screen's frame queue; clearHistory() may come from the main
// queue at the same time (a screen removed from the window): the checker guards its state.
// It keeps the last registered frame alive (a shared, immutable pixel buffer).

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/vision/ImageRegistration.h"

namespace kyrel {

struct TranspositionPoint {
    double x = 0;
    double y = 0;
};

class ImageStabiltyCheck {
  public:
    using Registration = std::function<platform::RegistrationResult(const platform::PixelBuffer& reference,
                                                                     const platform::PixelBuffer& target)>;
    static constexpr std::size_t maximumHistoryLength = 15;

    /// Registers with platform::registerTranslation.
    ImageStabiltyCheck();
    /// Registers with `registration` (tests script shifts and failures).
    explicit ImageStabiltyCheck(Registration registration);

    /// Registers the frame against the previous one and records the shift; the first frame
    /// records nothing. A failed registration prints "Failed to process request: <why>." and
    /// keeps the previous frame.
    void checkImageStabilty(const platform::PixelBuffer& pixelBuffer);
    /// Appends one shift, dropping the oldest when 15 are held.
    void recordTransposition(TranspositionPoint cgPoint);
    /// Empties the history; the previous frame stays.
    void clearHistory();
    /// True when exactly 15 shifts are held and |Σx| + |Σy| < 20.
    bool sceneStabilityAchieved() const;

    std::size_t historyCount() const;

  private:
    Registration registration_;
    mutable std::mutex mutex_;
    std::optional<platform::PixelBuffer> previousPixelBuffer_;
    std::vector<TranspositionPoint> transpositionHistoryPoints_;
};

}  // namespace kyrel
