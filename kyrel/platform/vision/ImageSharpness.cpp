#include "kyrel/platform/vision/ImageSharpness.h"

#include <opencv2/imgproc.hpp>

#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

double laplacianVariance(const Image& image) {
    if (image.empty()) return 0;
    // Grey straight from the RGBA rows, without the copy toMat() would make.
    const cv::Mat rgba(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data().data()),
                       image.bytesPerRow());
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    // 16-bit integers hold the 3×3 kernel's range (−1020…1020) exactly and run faster than floats.
    cv::Mat laplacian;
    cv::Laplacian(grey, laplacian, CV_16S);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return deviation[0] * deviation[0];
}

}  // namespace kyrel::platform
