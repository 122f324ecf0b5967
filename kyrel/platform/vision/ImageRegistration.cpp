#include "kyrel/platform/vision/ImageRegistration.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

namespace {
constexpr int kDownscale = 4;

cv::Mat prepare(const PixelBuffer& frame) {
    cv::Mat grey = toGray(frame);
    cv::Mat small;
    cv::resize(grey, small, cv::Size(grey.cols / kDownscale, grey.rows / kDownscale), 0, 0, cv::INTER_AREA);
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
    const cv::Mat a = prepare(reference);
    const cv::Mat b = prepare(target);
    // The window keeps the frame borders from correlating with themselves.
    cv::Mat window;
    cv::createHanningWindow(window, a.size(), CV_32F);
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
