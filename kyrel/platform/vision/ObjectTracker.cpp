/*
 * Tracks one box across frames with dlib's correlation tracker on a fixed-size grey copy of each
 * frame. DlibTracking turns a normalised lower-left box into an inclusive pixel rectangle and
 * starts a DlibTracker. Each update() converts the tracker's position back into a normalised box.
 * It also turns the peak-to-sidelobe ratio into a 0…1 confidence.
 */
#include "kyrel/platform/vision/ObjectTracker.h"

#include <algorithm>

#include <dlib/image_processing.h>
#include <dlib/opencv.h>

#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {
namespace {

// The tracker works on the same small copy the face detector analyses: tracking must stay
// cheaper than detecting again.
constexpr int kTrackWidth = 240;
constexpr int kTrackHeight = 320;
// A ratio of 20 maps to confidence 1 and a ratio of 6 to 0.3.
constexpr double kFirmLockRatio = 20.0;

cv::Mat grey(const PixelBuffer& frame) {
    // Every frame is scaled to the same size whatever its aspect, so normalised coordinates map
    // back to the full frame.
    return toGray(frame, cv::Size(kTrackWidth, kTrackHeight));
}

class DlibTracker final : public ObjectTracker {
  public:
    std::optional<TrackedObject> update(const PixelBuffer& frame) override {
        if (!frame.valid()) return std::nullopt;
        cv::Mat image = grey(frame);
        if (image.empty()) return std::nullopt;
        // update() returns the peak-to-sidelobe ratio for this frame.
        const double ratio = tracker.update(dlib::cv_image<unsigned char>(image));
        const dlib::drectangle r = tracker.get_position();
        TrackedObject out;
        // dlib's bottom is inclusive, hence the +1. For example, top 80 and bottom 239 give y = 1
        // − 240/320 = 0.25 and height 160/320 = 0.5.
        out.boundingBox = {r.left() / kTrackWidth, 1.0 - (r.bottom() + 1) / kTrackHeight, r.width() / kTrackWidth,
                           r.height() / kTrackHeight};
        out.confidence = std::clamp(ratio / kFirmLockRatio, 0.0, 1.0);
        return out;
    }
    dlib::correlation_tracker tracker;
};

class DlibTracking final : public ObjectTracking {
  public:
    std::unique_ptr<ObjectTracker> startTracking(const PixelBuffer& frame, const NormalizedRect& box) override {
        if (!frame.valid() || box.width <= 0 || box.height <= 0) return nullptr;
        cv::Mat image = grey(frame);
        if (image.empty()) return nullptr;
        auto tracker = std::make_unique<DlibTracker>();
        const double left = box.x * kTrackWidth;
        // This flips to a top-left origin: y 0.25 and height 0.5 give top (1 − 0.75) × 320 = 80.
        const double top = (1.0 - box.y - box.height) * kTrackHeight;
        tracker->tracker.start_track(dlib::cv_image<unsigned char>(image),
                                     dlib::drectangle(left, top, left + box.width * kTrackWidth - 1,
                                                      top + box.height * kTrackHeight - 1));
        return tracker;
    }
};

}  // namespace

std::shared_ptr<ObjectTracking> dlibObjectTracking() {
    // One factory is shared by every caller; initialisation of the function-local static is
    // thread-safe.
    static auto tracking = std::make_shared<DlibTracking>();
    return tracking;
}

}  // namespace kyrel::platform
