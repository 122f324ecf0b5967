/*
 * Tests the stability rule on scripted shift lists, the frame bookkeeping with a scripted
 * registration, and the real translation registration on rendered card scenes that are shifted or
 * jittered. The scripted cases pin the window size of exactly 15 and the strict bound of 20. The
 * registration stub records each reference and target pair, so the test can see which frame served
 * as the reference after a failure.
 */
#include "kyrel/capture/ImageStabiltyCheck.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/testsupport/CardFrames.h"
#include "kyrel/platform/vision/ImageRegistration.h"

namespace kyrel {
namespace {

using platform::PixelBuffer;
using platform::RegistrationResult;

PixelBuffer tinyFrame() {
    // Pixel content does not matter where this is used: the stub ignores pixels, and registration
    // against a different size is expected to fail.
    return *PixelBuffer::create(16, 16);
}

TEST(ImageStabiltyCheck, StabilityIsTheNetShiftOfExactlyFifteenFrames) {
    struct Case {
        const char* name;
        std::vector<TranspositionPoint> shifts;
        bool stable;
    };
    auto repeat = [](int n, TranspositionPoint p) { return std::vector<TranspositionPoint>(n, p); };
    std::vector<TranspositionPoint> alternating;
    for (int i = 0; i < 15; ++i) alternating.push_back({i % 2 ? -6.0 : 6.0, 0});
    std::vector<TranspositionPoint> exactlyTwenty = repeat(14, {1, 0});
    exactlyTwenty.push_back({0, 6});  // |14| + |6| = 20
    // This case holds sixteen entries. The jolt is dropped when the sixteenth arrives, leaving
    // fifteen shifts of 0.1 that net 1.5.
    std::vector<TranspositionPoint> jolt = {{500, 500}};
    for (int i = 0; i < 15; ++i) jolt.push_back({0.1, 0});
    const Case cases[] = {
        {"nothing recorded", {}, false},
        {"fourteen tiny shifts", repeat(14, {0, 0}), false},
        {"fifteen of (0.5, 0.5): 15", repeat(15, {0.5, 0.5}), true},
        {"fifteen of (1, 0): 15", repeat(15, {1, 0}), true},
        {"fifteen of (1, 1): 30", repeat(15, {1, 1}), false},
        {"exactly 20", exactlyTwenty, false},
        {"±6 alternating nets 6", alternating, true},
        {"a jolt leaves after fifteen more", jolt, true},
        {"a shift that is not a number", {15, {NAN, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageStabiltyCheck check;
        for (const auto& p : c.shifts) check.recordTransposition(p);
        EXPECT_LE(check.historyCount(), ImageStabiltyCheck::maximumHistoryLength);
        // A NaN shift makes the sum NaN, so the < 20 comparison is false and the NaN case counts
        // as unstable.
        EXPECT_EQ(check.sceneStabilityAchieved(), c.stable);
    }
}

TEST(ImageStabiltyCheck, FramesRegisterAgainstTheLastGoodOneAndFailuresChangeNothing) {
    std::vector<std::pair<PixelBuffer, PixelBuffer>> calls;
    bool fail = false;
    ImageStabiltyCheck check([&](const PixelBuffer& reference, const PixelBuffer& target) {
        calls.emplace_back(reference, target);
        RegistrationResult r;
        if (fail) {
            r.error = "scripted failure";
        } else {
            r.alignment = platform::TranslationalAlignment{1, 0};
        }
        return r;
    });
    const PixelBuffer a = tinyFrame(), b = tinyFrame(), c = tinyFrame(), d = tinyFrame();
    check.checkImageStabilty(a);
    // The first frame is stored as the reference without calling the registration.
    EXPECT_TRUE(calls.empty()) << "the first frame only primes the checker";
    check.checkImageStabilty(b);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].first.sharesPixelsWith(a));
    EXPECT_EQ(check.historyCount(), 1u);

    fail = true;
    testing::LogCapture log;
    check.checkImageStabilty(c);
    EXPECT_TRUE(log.contains("Failed to process request: scripted failure."));
    EXPECT_EQ(check.historyCount(), 1u);
    fail = false;
    check.checkImageStabilty(d);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[2].first.sharesPixelsWith(b)) << "after a failure the older frame stays the reference";

    // From here every registration returns (1, 0). The window fills to 15 and nets 15 < 20, so the
    // scene is stable.
    for (int i = 0; i < 20; ++i) check.checkImageStabilty(tinyFrame());
    EXPECT_TRUE(check.sceneStabilityAchieved());
    check.clearHistory();
    EXPECT_FALSE(check.sceneStabilityAchieved());
    // This frame registers against the last good frame, which survives clearHistory(), so exactly
    // one shift is recorded.
    check.checkImageStabilty(tinyFrame());
    EXPECT_EQ(check.historyCount(), 1u) << "the previous frame survives the clearing";
}

TEST(ImageStabiltyCheck, RealRegistrationMeasuresHandShakeWithinHalfAPixel) {
    const cv::Mat card = testing::renderCardFront();
    testing::CardFrameOptions options;
    const PixelBuffer reference = testing::bufferOf(testing::renderCardFrame(card, options).bgr);
    const std::vector<cv::Point2d> shifts = {{3, -2}, {-7.5, 4}, {12, 9}, {0, 0}};
    for (const auto& shift : shifts) {
        SCOPED_TRACE(::testing::PrintToString(shift));
        // The whole scene moves: render it shifted (table texture included).
        cv::Mat moved;
        // The matrix moves every pixel by (shift.x, shift.y). Reflected borders keep texture at
        // the edges instead of leaving flat bands. Each shift, fractional ones included, must be
        // recovered within half a pixel.
        const cv::Mat translation = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
        cv::warpAffine(testing::renderCardFrame(card, options).bgr, moved, translation, {1080, 1920}, cv::INTER_LINEAR,
                       cv::BORDER_REFLECT);
        const RegistrationResult r = platform::registerTranslation(reference, testing::bufferOf(moved));
        ASSERT_TRUE(r.alignment) << r.error;
        EXPECT_NEAR(r.alignment->tx, shift.x, 0.5);
        EXPECT_NEAR(r.alignment->ty, shift.y, 0.5);
    }
    // The first check fails because the 16 × 16 frame differs in size from the reference. The
    // second fails because the buffer has no pixels.
    EXPECT_FALSE(platform::registerTranslation(reference, tinyFrame()).alignment) << "sizes differ";
    EXPECT_FALSE(platform::registerTranslation(reference, PixelBuffer()).alignment) << "no pixels";
}

TEST(ImageStabiltyCheck, HeldCameraSettlesWhileAMovingOneDoesNot) {
    const cv::Mat scene = testing::renderCardFrame(testing::renderCardFront()).bgr;
    auto settles = [&](double amplitude, double drift) {
        ImageStabiltyCheck check;
        const auto jitter = testing::handJitter(20, amplitude, 7);
        for (int i = 0; i < 20; ++i) {
            cv::Mat moved;
            // Frame i sits at jitter[i] plus drift · i, so each recorded shift is the difference
            // between consecutive positions. The fifteen shifts kept (frames 5 to 19) telescope to
            // position 19 minus position 4. With drift 3 that is 45 plus the jitter difference,
            // which fails the bound of 20.
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, jitter[i].x + drift * i, 0, 1, jitter[i].y);
            cv::warpAffine(scene, moved, shift, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
            check.checkImageStabilty(testing::bufferOf(moved));
        }
        return check.sceneStabilityAchieved();
    };
    EXPECT_TRUE(settles(1.0, 0));
    EXPECT_FALSE(settles(1.0, 3.0)) << "a steady 3-pixel pan nets 45 over fifteen frames";
}

}  // namespace
}  // namespace kyrel
