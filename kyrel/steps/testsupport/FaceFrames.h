#pragma once
// Tests only: camera frames of any shape showing one of the real face photos of
// sandbox/fixtures (see astronaut_face.md), for the face screens' checks through dlib.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"

namespace kyrel::testing {

/// The 240 × 320 close-up fixtures show the face about 155 pixels high.
inline constexpr double kCloseUpFaceHeight = 155;

/// The close-up photo (240 × 320) with each eye's opening narrowed to `factor` of itself at its
/// middle: the lids are drawn toward the line between the eye's corners (given in
/// astronaut_face.md), fading out over 16 pixels above and below and 8 beyond the corners, as
/// a squinting person's eyes look. `factor` from 0.5 (below, the picture would fold over).
inline cv::Mat squinting(const cv::Mat& photo, double factor) {
    struct Corners {
        cv::Point2f outer, inner;
    };
    const Corners eyes[] = {{{66, 116}, {96, 120.5}}, {{139.5, 123}, {170, 121.5}}};
    constexpr double kReach = 16;
    cv::Mat mapX(photo.size(), CV_32F), mapY(photo.size(), CV_32F);
    for (int y = 0; y < photo.rows; ++y) {
        for (int x = 0; x < photo.cols; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(x);
            mapY.at<float>(y, x) = static_cast<float>(y);
        }
    }
    // Each row near an eye shows the row farther from the eye's line: 1/factor as far at the
    // middle, falling off to itself at the edge of the reach, so the mapping never folds.
    const double pull = 1 / factor - 1;
    for (const auto& [outer, inner] : eyes) {
        const double middle = (outer.x + inner.x) / 2, halfSpan = (inner.x - outer.x) / 2 + 8;
        for (int x = static_cast<int>(middle - halfSpan); x <= static_cast<int>(middle + halfSpan); ++x) {
            const double across = (x - middle) / halfSpan;
            if (x < 0 || x >= photo.cols || std::abs(across) >= 1) continue;
            const double line = outer.y + (x - outer.x) / (inner.x - outer.x) * (inner.y - outer.y);
            for (int y = std::max(0, static_cast<int>(line - kReach));
                 y < std::min(photo.rows, static_cast<int>(line + kReach) + 1); ++y) {
                const double d = y - line;
                if (std::abs(d) >= kReach) continue;
                mapY.at<float>(y, x) = static_cast<float>(
                    line + d * (1 + pull * (1 - across * across) * (1 - std::abs(d) / kReach)));
            }
        }
    }
    cv::Mat out;
    cv::remap(photo, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

/// A width × height frame showing the fixture `name` (mirrored when asked) scaled so that the
/// face is `faceHeight` pixels high, centred on grey; the photo is cropped where it overhangs.
/// `flatten` under 1 scales the photo's height by that much more than its width: the eyes
/// narrow, as a person's whose open eyes are narrow. `squint` under 1 narrows only the eyes: see
/// squinting(). An empty buffer when the fixture cannot be read.
inline platform::SampleBuffer faceFrame(const std::string& name, int width, int height, bool mirrored = false,
                                        double faceHeight = 375, double flatten = 1, double squint = 1) {
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    cv::Mat photo =
        cv::imread(std::string(root ? root : ".") + "/sandbox/fixtures/" + name, cv::IMREAD_COLOR);
    platform::SampleBuffer sample;
    if (photo.empty()) return sample;
    if (squint < 1) photo = squinting(photo, squint);
    if (mirrored) cv::flip(photo, photo, 1);
    cv::Mat scaled;
    const double scale = faceHeight / kCloseUpFaceHeight;
    cv::resize(photo, scaled, cv::Size(), scale, scale * flatten, cv::INTER_AREA);
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    const int w = std::min(width, scaled.cols), h = std::min(height, scaled.rows);
    scaled(cv::Rect((scaled.cols - w) / 2, (scaled.rows - h) / 2, w, h))
        .copyTo(frame(cv::Rect((width - w) / 2, (height - h) / 2, w, h)));
    sample.imageBuffer = platform::pixelBufferFromMat(frame);
    return sample;
}

/// dlib, counting the faces it looks for (on whole frames or their copies) apart from the
/// landmarks it places in a known box: a test bounds a wait by the frames analysed, since a
/// sanitizer build on a loaded machine may analyse only one every few seconds, or checks that a
/// tracked face is not looked for again.
class CountingDlib final : public platform::FaceLandmarkDetecting {
  public:
    platform::FaceDetectionOutput detect(const platform::PixelBuffer& frame) override {
        ++detections;
        return dlib_->detect(frame);
    }
    platform::FaceDetectionOutput detectScaled(const platform::PixelBuffer& frame, int width,
                                               int height) override {
        ++detections;
        return dlib_->detectScaled(frame, width, height);
    }
    platform::FaceDetectionOutput landmarksInBox(const platform::PixelBuffer& frame,
                                                 const platform::NormalizedRect& box) override {
        ++placements;
        return dlib_->landmarksInBox(frame, box);
    }
    /// Every frame analysed: a tracked face's frame places landmarks without a detection.
    int analysed() const { return detections + placements; }

    std::atomic<int> detections{0};
    std::atomic<int> placements{0};

  private:
    std::shared_ptr<platform::DlibFaceLandmarkDetector> dlib_ = platform::DlibFaceLandmarkDetector::shared();
};

}  // namespace kyrel::testing
