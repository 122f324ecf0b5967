#include "kyrel/platform/vision/ImageRegistration.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

namespace {
constexpr int kDownscale = 4;

cv::Mat prepare(const PixelBuffer& frame) {
    const cv::Mat small = toGray(frame, cv::Size(frame.width() / kDownscale, frame.height() / kDownscale));
    cv::Mat floating;
    small.convertTo(floating, CV_32F);
    return floating;
}
}  // namespace

RegistrationResult registerTranslation(const PixelBuffer& reference, const PixelBuffer& target) {
    RegistrationResult result;
    if (!reference.valid() || !target.valid()) {
        result.error = "a frame has no pixels";
        return result;
    }
    if (reference.width() != target.width() || reference.height() != target.height()) {
        result.error = "the frames differ in size";
        return result;
    }
    if (reference.width() < 16 || reference.height() < 16) {
        result.error = "the frames are too small";
        return result;
    }
    // A stream registers each frame twice, as the target and then as the next reference: each
    // thread keeps the last target prepared.
    struct Prepared {
        std::weak_ptr<const void> pixels;
        cv::Mat image;
    };
    thread_local Prepared last;
    const auto same = [](const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
        return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
    };
    const cv::Mat a = same(last.pixels, reference.pixelsIdentity()) ? last.image : prepare(reference);
    const cv::Mat b = prepare(target);
    last = {target.pixelsIdentity(), b};
    // The window keeps the frame borders from correlating with themselves. Frames of one
    // camera share a size: each thread keeps the last window.
    thread_local cv::Mat window;
    if (window.size() != a.size()) cv::createHanningWindow(window, a.size(), CV_32F);
    const cv::Point2d shift = cv::phaseCorrelate(a, b, window);
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) {
        result.error = "the registration gave no finite shift";
        return result;
    }
    // Scale back by the exact ratio of the sizes (a side not divisible by four rounds down).
    result.alignment = TranslationalAlignment{shift.x * reference.width() / a.cols,
                                              shift.y * reference.height() / a.rows};
    return result;
}

}  // namespace kyrel::platform
