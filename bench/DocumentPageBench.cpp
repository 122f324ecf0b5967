// Approving one document page: the 1080 × 1920 camera frame cut to the crop box (the handles'
// start box, 878 × 823 at (86, 137)), redrawn upright, encoded as JPEG at quality 1.0 and
// stored as Base64, against OpenCV's JPEG encoding of the same cropped pixels alone, the two
// alternating in one loop on the thread's CPU clock with OpenCV on that one thread
// (bench/PathAndAnchor.h). Goal: "ratio" at most 1.3.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/PathAndAnchor.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/platform/media/ImageCv.h"
#include "kyrel/steps/document/DocumentVC.h"

namespace {

const kyrel::platform::Rect kBox{86, 137, 878, 823};

// A page-like frame: smooth shading with fine noise, so the encoder has real detail to code.
const kyrel::platform::Image& frame() {
    static const kyrel::platform::Image image = [] {
        cv::Mat rgba(1920, 1080, CV_8UC4);
        cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(40));
        for (int y = 0; y < rgba.rows; ++y)
            for (int x = 0; x < rgba.cols; ++x) {
                auto& px = rgba.at<cv::Vec4b>(y, x);
                px[0] = static_cast<uchar>(px[0] + 180 + (x % 97 < 4 ? -120 : 0));
                px[1] = static_cast<uchar>(px[1] + 170);
                px[2] = static_cast<uchar>(px[2] + 160 + (y % 53 < 3 ? -120 : 0));
                px[3] = 255;
            }
        return kyrel::platform::fromMat(rgba);
    }();
    return image;
}

void BM_ApprovePageAgainstJpegOfCroppedPixels(benchmark::State& state) {
    cv::setNumThreads(0);
    kyrel::DocImage store;
    cv::Mat bgr;
    cv::cvtColor(kyrel::platform::toMat(frame())(cv::Rect(86, 137, 878, 823)), bgr, cv::COLOR_RGBA2BGR);
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            auto page = kyrel::cropped(frame(), kBox);
            bool saved = store.save(kyrel::fixedOrientation(*page), 0);
            benchmark::DoNotOptimize(saved);
        },
        [&] {
            std::vector<std::uint8_t> out;
            cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, 100});
            benchmark::DoNotOptimize(out.data());
        });
}
BENCHMARK(BM_ApprovePageAgainstJpegOfCroppedPixels)->Unit(benchmark::kMillisecond);

}  // namespace
