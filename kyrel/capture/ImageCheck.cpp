/*
 * Measures sharpness as the variance of an image's Laplacian and compares it with a stepped
 * threshold. It also copies a cropped, scaled region of one four-channel pixel buffer into
 * another. The resize checks both buffers, their formats and both rectangles before it touches any
 * pixel. It then writes through an OpenCV header over the destination's locked memory, using
 * linear interpolation when enlarging and area averaging, in one or two passes, when shrinking.
 */
#include "kyrel/capture/ImageCheck.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "kyrel/base/Log.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/vision/ImageSharpness.h"

namespace kyrel {

double ImageCheck::blurValue(const platform::Image& image) {
    return platform::laplacianVariance(image);
}

bool ImageCheck::blurCheck(const platform::Image& image, int blurVariance) const {
    if (image.empty()) return false;
    // The threshold is a whole number of steps: step 3 needs a measure of at least 45. Step 0
    // passes every non-empty image, including a uniform one that measures 0.
    return blurValue(image) >= blurVariance * kVariancePerStep;
}

std::optional<platform::PixelBuffer> createPixelBuffer(int width, int height, std::uint32_t pixelFormat) {
    auto buffer = platform::PixelBuffer::create(width, height, pixelFormat);
    if (!buffer) {
        logLine("Error: could not create pixel buffer (size or format not supported)");
    }
    return buffer;
}

void resizePixelBuffer(const platform::PixelBuffer& from, platform::PixelBuffer& to, int cropX, int cropY,
                       int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    if (!from.valid()) {
        logLine("Error: could not lock source pixel buffer");
        return;
    }
    std::uint8_t* target = to.lockForWriting();
    if (!target) {
        logLine("Error: could not lock destination pixel buffer");
        return;
    }
    if (from.pixelFormat() != to.pixelFormat()) {
        logLine("Error: the pixel buffers differ in pixel format");
        return;
    }
    const bool cropInside = cropX >= 0 && cropY >= 0 && cropWidth > 0 && cropHeight > 0 &&
                            cropWidth <= from.width() - cropX && cropHeight <= from.height() - cropY;
    const bool scaleInside = scaleWidth > 0 && scaleHeight > 0 && scaleWidth <= to.width() && scaleHeight <= to.height();
    if (!cropInside || !scaleInside) {
        logLine("Error: crop or scale outside the pixel buffer");
        return;
    }
    const cv::Mat source = platform::matView(from)(cv::Rect(cropX, cropY, cropWidth, cropHeight));
    // The header wraps the destination's own bytes with its row stride, so cv::resize writes
    // straight into the top-left scaleWidth × scaleHeight region and leaves the rest of `to`
    // untouched.
    cv::Mat destination(scaleHeight, scaleWidth, CV_8UC4, target, to.bytesPerRow());
    // Area averaging is used only when both axes shrink; if either axis is kept or enlarged, the
    // resize uses bilinear interpolation.
    const bool shrinking = scaleWidth < cropWidth && scaleHeight < cropHeight;
    if (!shrinking) {
        cv::resize(source, destination, destination.size(), 0, 0, cv::INTER_LINEAR);
        return;
    }
    // Area averaging is several times faster by a whole factor: shrink by the largest whole
    // factor that divides the crop first, then by what remains.
    int factor = std::min(cropWidth / scaleWidth, cropHeight / scaleHeight);
    while (factor >= 2 && (cropWidth % factor || cropHeight % factor)) --factor;
    // Example: a 1080 × 1920 crop into 240 × 320 gives min(4, 6) = 4, which divides both sides.
    // The first pass makes 270 × 480 and the second makes 240 × 320. A factor that ends below 2
    // means a single area pass.
    if (factor >= 2) {
        cv::Mat step;
        cv::resize(source, step, cv::Size(cropWidth / factor, cropHeight / factor), 0, 0, cv::INTER_AREA);
        cv::resize(step, destination, destination.size(), 0, 0, cv::INTER_AREA);
    } else {
        cv::resize(source, destination, destination.size(), 0, 0, cv::INTER_AREA);
    }
}

}  // namespace kyrel
