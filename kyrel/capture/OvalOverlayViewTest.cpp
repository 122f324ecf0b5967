/*
 * Checks the face oval overlay in two ways. The first test shows that the oval rectangle comes
 * from the screen bounds given at construction, not from the view's frame, and that drawing twice
 * keeps one dimming layer under the outline layer; sampled pixels then tell apart the clear
 * centre, the dimmed surround and the white outline. The second test drives colour changes with a
 * manual clock and a main queue drained by hand, so the timing of each callback can be traced
 * exactly.
 */
#include "kyrel/capture/OvalOverlayView.h"

#include <gtest/gtest.h>

#include <chrono>

#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/platform/ui/Renderer.h"

namespace kyrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;

const Color kDim = Color::fromHexString("#000000", 0.6);
const Color kWhite = Color::white();

TEST(OvalOverlayView, OvalSitsCentredOnTheScreenBoundsAndOneDimmingLayerLiesUnderIt) {
    kyrel::testing::ScopedManualClock clock;
    auto overlay = std::make_shared<OvalOverlayView>(kDim, kWhite, 120, Rect{0, 0, 390, 844});
    // With 390 × 844 bounds the oval is centred: x = (390 − 300) / 2 = 45, y = (844 − 400) / 2 =
    // 222.
    EXPECT_EQ(overlay->ovalRect(), (Rect{45, 222, 300, 400}));
    EXPECT_EQ(overlay->frame(), (Rect{0, 0, 390, 844}));
    EXPECT_EQ(overlay->accessibilityIdentifier(), "takeASelfieOvalOverlayView");
    // The oval follows the screen bounds, not the view's own frame.
    overlay->setFrame({0, 0, 200, 200});
    EXPECT_EQ(overlay->ovalRect(), (Rect{45, 222, 300, 400}));
    overlay->setFrame({0, 0, 390, 844});

    auto image = Renderer::render(*overlay, RenderOptions::atScale(1, Color::fromHexString("#3366CC", 1)));
    ASSERT_TRUE(image);
    // Forces a second draw; the sublayer count afterwards shows that drawing reuses the dimming
    // layer instead of adding another.
    overlay->setNeedsDisplay();
    image = Renderer::render(*overlay, RenderOptions::atScale(1, Color::fromHexString("#3366CC", 1)));
    ASSERT_TRUE(image);
    const auto& sublayers = overlay->layer().sublayers();
    ASSERT_EQ(sublayers.size(), 2u) << "drawn twice, still one dimming layer";
    EXPECT_EQ(sublayers[0], overlay->dimmingLayer());
    EXPECT_EQ(sublayers[1], overlay->ovalLayer) << "the outline on top";

    // Inside the oval the background shows; outside it is dimmed; the outline is white.
    const auto inside = image->pixel(195, 422), outside = image->pixel(10, 10), edge = image->pixel(45, 422);
    // (195, 422) is the oval's centre (45 + 150, 222 + 200) and (45, 422) is its leftmost point on
    // the outline; outside, 60 % black leaves about 0xCC × 0.4 ≈ 0x52 in channel 2, below 0x60.
    EXPECT_EQ(inside[2], 0xCC);
    EXPECT_LT(outside[2], 0x60);
    EXPECT_GT(edge[0], 0xE0);
    if (auto png = image->pngData()) kyrel::testing::saveArtifact("oval-overlay.png", *png);
}

TEST(OvalOverlayView, EachColourChangeCallsItsOwnCallbackOnce) {
    kyrel::testing::ScopedManualClock clock;
    auto overlay = std::make_shared<OvalOverlayView>(kDim, kWhite, 120, Rect{0, 0, 390, 844});
    std::vector<std::string> calls;
    const Color green{0, 1, 0, 1}, red{1, 0, 0, 1};
    overlay->changeColor(green, [&] { calls.push_back("green"); });
    EXPECT_TRUE(calls.empty()) << "the change starts on the main queue";
    MainQueue::shared().drain();
    clock.advanceAndDrain(std::chrono::milliseconds(400));
    // Red replaces green 400 ms into green's one-second animation; green's callback runs only when
    // this change reaches the main queue.
    overlay->changeColor(red, [&] { calls.push_back("red"); });  // replaces the running one
    MainQueue::shared().drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"green"})) << "the replaced change reports its own stop";
    EXPECT_EQ(overlay->color, red);
    // Red started when the queue was drained, at the 400 ms mark, so 999 ms more leaves it 1 ms
    // short and 2 ms more finishes it.
    clock.advanceAndDrain(std::chrono::milliseconds(999));
    EXPECT_EQ(calls.size(), 1u);
    clock.advanceAndDrain(std::chrono::milliseconds(2));
    EXPECT_EQ(calls, (std::vector<std::string>{"green", "red"}));
    clock.advanceAndDrain(std::chrono::seconds(5));
    EXPECT_EQ(calls.size(), 2u);
    // The finished animation keeps showing the colour.
    const auto shown = overlay->ovalLayer->presentationValue("strokeColor", clock.clock().now());
    EXPECT_EQ(std::get<Color>(shown), red);
}

}  // namespace
}  // namespace kyrel
