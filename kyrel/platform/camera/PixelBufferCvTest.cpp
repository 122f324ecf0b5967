#include "kyrel/platform/camera/PixelBufferCv.h"

#include <gtest/gtest.h>

#include <array>
#include <opencv2/imgproc.hpp>

namespace kyrel::platform {
namespace {

// A frame of smooth colour ramps in `format`: channel values depend on the column and the row,
// so a swapped channel or a misplaced sample shows in the grey.
PixelBuffer rampFrame(int width, int height, std::uint32_t format) {
    auto buffer = PixelBuffer::create(width, height, format);
    EXPECT_TRUE(buffer);
    std::uint8_t* base = buffer->lockForWriting();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t red = static_cast<std::uint8_t>(255 * x / width);
            const std::uint8_t green = static_cast<std::uint8_t>(255 * y / height);
            const std::uint8_t blue = static_cast<std::uint8_t>(255 - red / 2);
            std::uint8_t* p = base + static_cast<std::size_t>(y) * buffer->bytesPerRow() + static_cast<std::size_t>(x) * 4;
            std::array<std::uint8_t, 4> bytes{blue, green, red, 255};
            if (format == PixelFormat::k32RGBA) bytes = {red, green, blue, 255};
            if (format == PixelFormat::k32ARGB) bytes = {255, red, green, blue};
            std::copy(bytes.begin(), bytes.end(), p);
        }
    }
    return *buffer;
}

TEST(PixelBufferCv, SampledGreyOfALargeFrameMatchesTheFullConversion) {
    struct Case {
        int width, height, copyWidth, copyHeight;
    };
    // A 4K frame shrunk twelvefold, a 1080p one sixfold and a 720p one fourfold (all sampled),
    // and one shrunk threefold (converted whole).
    const Case cases[] = {{2160, 3840, 180, 320}, {1080, 1920, 180, 320}, {720, 1280, 180, 320}, {540, 960, 180, 320}};
    for (const Case& c : cases) {
        for (const std::uint32_t format : {PixelFormat::k32BGRA, PixelFormat::k32RGBA, PixelFormat::k32ARGB}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << format);
            const PixelBuffer frame = rampFrame(c.width, c.height, format);
            const cv::Size size(c.copyWidth, c.copyHeight);
            const cv::Mat sampled = toGraySampled(frame, size);
            const cv::Mat whole = toGray(frame, size);
            ASSERT_EQ(sampled.size(), size);
            ASSERT_EQ(sampled.type(), CV_8UC1);
            cv::Mat difference;
            cv::absdiff(sampled, whole, difference);
            double worst = 0;
            cv::minMaxLoc(difference, nullptr, &worst);
            EXPECT_LE(worst, 2);
        }
    }
    EXPECT_TRUE(toGraySampled(rampFrame(64, 64, PixelFormat::k32BGRA), cv::Size(0, 4)).empty());
}

}  // namespace
}  // namespace kyrel::platform
