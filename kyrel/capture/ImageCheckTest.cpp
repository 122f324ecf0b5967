/*
 * Tests the sharpness threshold on a rendered card blurred with growing Gaussian sigmas and on a
 * uniform image. It also tests the crop-and-scale helper on a two-coloured frame and on its
 * refusal paths. Each refusal is checked twice: by the logged line and by the destination staying
 * all zero, which relies on newly created buffers starting zeroed.
 */
#include "kyrel/capture/ImageCheck.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/testsupport/CardFrames.h"
#include "kyrel/platform/media/ImageCv.h"

namespace kyrel {
namespace {

using platform::PixelBuffer;
using platform::PixelFormat::k32BGRA;

// A 1000 × 630 crop of the card, as the ID capture sees a candidate.
platform::Image cardCrop(double blurSigma) {
    cv::Mat card;
    // The card is shrunk with area averaging before blurring, so each sigma acts at the 1000 × 630
    // scale the threshold steps were set against.
    cv::resize(testing::renderCardFront(), card, cv::Size(1000, 630), 0, 0, cv::INTER_AREA);
    if (blurSigma > 0) cv::GaussianBlur(card, card, cv::Size(), blurSigma);
    return platform::fromMat(card);
}

TEST(ImageCheck, BlurredCardsFallAndTheAutomaticThresholdSplitsThem) {
    const double sharp = ImageCheck::blurValue(cardCrop(0));
    const double sigma1 = ImageCheck::blurValue(cardCrop(1));
    const double sigma2 = ImageCheck::blurValue(cardCrop(2));
    const double sigma3 = ImageCheck::blurValue(cardCrop(3));
    // The measure must fall strictly as sigma grows; the pass and fail checks below then show
    // where the cut at 45 lies.
    EXPECT_GT(sharp, sigma1);
    EXPECT_GT(sigma1, sigma2);
    EXPECT_GT(sigma2, sigma3);

    // Step 3, the ID capture's automatic threshold: sharp and slightly soft pass, blurred fail.
    const ImageCheck check;
    EXPECT_TRUE(check.blurCheck(cardCrop(0), 3));
    EXPECT_TRUE(check.blurCheck(cardCrop(1), 3));
    // At step 3 the threshold is 3 × 15 = 45. Sigma 1 stays above it and sigma 2 falls below it.
    EXPECT_FALSE(check.blurCheck(cardCrop(2), 3));
    EXPECT_FALSE(check.blurCheck(cardCrop(3), 3));
    // Step 0, after a manual crop: anything with pixels.
    EXPECT_TRUE(check.blurCheck(cardCrop(3), 0));
}

TEST(ImageCheck, UniformImageMeasuresZeroAndAnEmptyImageIsNeverSharp) {
    const platform::Image grey = platform::fromMat(cv::Mat(630, 1000, CV_8UC3, cv::Scalar(128, 128, 128)));
    // A flat image has a zero Laplacian everywhere. Step 0 (threshold 0) still passes it through
    // the >= comparison, while step 1 (threshold 15) fails it. An empty image fails even step 0.
    EXPECT_EQ(ImageCheck::blurValue(grey), 0.0);
    EXPECT_TRUE(ImageCheck().blurCheck(grey, 0));
    EXPECT_FALSE(ImageCheck().blurCheck(grey, 1));
    EXPECT_FALSE(ImageCheck().blurCheck(platform::Image(), 0));
}

TEST(PixelBufferScaling, WholeFrameScaledIntoTheWholeDestination) {
    // Left half red, right half blue, in BGRA.
    cv::Mat frame(1920, 1080, CV_8UC3, cv::Scalar(0, 0, 255));
    // Mat rows come first, so this frame is 1080 wide and 1920 tall and column 540 splits it into
    // halves.
    frame(cv::Rect(540, 0, 540, 1920)).setTo(cv::Scalar(255, 0, 0));
    const PixelBuffer source = testing::bufferOf(frame);
    auto small = createPixelBuffer(240, 320, k32BGRA);
    ASSERT_TRUE(small);
    // Shrinking 1080 × 1920 to 240 × 320 takes the two-pass area path with factor 4. Columns 10
    // and 230 lie well inside the red and blue halves, away from the blended seam.
    resizePixelBuffer(source, *small, 0, 0, 1080, 1920, 240, 320);
    const cv::Mat out = platform::matView(*small);
    EXPECT_EQ(out.at<cv::Vec4b>(160, 10), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(out.at<cv::Vec4b>(160, 230), cv::Vec4b(255, 0, 0, 255));
    // The bottom-right pixel is checked so that the scaled region is known to reach the last row
    // and column.
    EXPECT_EQ(out.at<cv::Vec4b>(319, 239)[3], 255) << "the last pixel is written";
}

TEST(PixelBufferScaling, RefusalsChangeNothingAndSay) {
    const PixelBuffer source = testing::bufferOf(cv::Mat(100, 60, CV_8UC3, cv::Scalar(9, 9, 9)));
    struct Case {
        const char* name;
        int cropX, cropY, cropW, cropH, scaleW, scaleH;
        const char* line;
    };
    const Case cases[] = {
        {"crop beyond the source", 10, 10, 60, 100, 30, 40, "outside"},
        {"negative crop", -1, 0, 60, 100, 30, 40, "outside"},
        {"target larger than the destination", 0, 0, 60, 100, 31, 40, "outside"},
        {"empty target", 0, 0, 60, 100, 0, 40, "outside"},
    };
    // Each case gets a fresh zeroed 30 × 40 target. The bounds check refuses four crops: 10 + 60
    // past a 60-wide source, x = −1, a width of 31 against 30, and a zero target width.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = createPixelBuffer(30, 40, k32BGRA);
        ASSERT_TRUE(target);
        testing::LogCapture log;
        resizePixelBuffer(source, *target, c.cropX, c.cropY, c.cropW, c.cropH, c.scaleW, c.scaleH);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(cv::countNonZero(platform::toGray(*target)), 0);
    }
    // A destination someone else still holds is never written.
    auto shared = createPixelBuffer(30, 40, k32BGRA);
    // The copy shares the pixels, so the destination cannot be locked for writing, and `holder`
    // then shows that nothing was written.
    const PixelBuffer holder = *shared;
    testing::LogCapture log;
    resizePixelBuffer(source, *shared, 0, 0, 60, 100, 30, 40);
    EXPECT_TRUE(log.contains("Error: could not lock destination pixel buffer"));
    EXPECT_EQ(cv::countNonZero(platform::toGray(holder)), 0);
    auto fresh = createPixelBuffer(30, 40, k32BGRA);
    resizePixelBuffer(PixelBuffer(), *fresh, 0, 0, 1, 1, 1, 1);
    EXPECT_TRUE(log.contains("Error: could not lock source pixel buffer"));
    // Creation refuses a zero width here and the pixel format in the next line. Both refusals log
    // the same creation error.
    EXPECT_FALSE(createPixelBuffer(0, 160, k32BGRA));
    EXPECT_FALSE(createPixelBuffer(120, 160, 0x34323066 /* '420f', planar */));
    EXPECT_TRUE(log.contains("Error: could not create pixel buffer"));
}

}  // namespace
}  // namespace kyrel
