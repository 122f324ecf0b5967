/*
 * Tests BasicAnimation against a manual clock. Each test installs a ScopedManualClock, adds
 * animations, and moves time with advanceAndDrain, which also runs the main queue. It then checks
 * rendered pixels, presentation values and the onStop results that Stops records. Pixel checks
 * render the Outline view at scale 1 and read one pixel on its stroke.
 */
#include "kyrel/platform/ui/Layer.h"

#include <gtest/gtest.h>

#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

// Records each onStop result in order. The callback captures this, so a Stops must outlive every
// animation that holds its callback. Each call also asserts that it runs on the main queue.
struct Stops {
    std::vector<bool> finished;
    std::function<void(bool)> callback() {
        return [this](bool f) {
            EXPECT_TRUE(MainQueue::shared().isCurrent());
            finished.push_back(f);
        };
    }
};

/// A 40 × 40 view with a 10-pt white stroke round its edge.
struct Outline {
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 40, 40});
    std::shared_ptr<ShapeLayer> shape = std::make_shared<ShapeLayer>();
    Outline() {
        shape->setFrame(root->bounds());
        shape->setPath(BezierPath::rect({5, 5, 30, 30}));
        shape->setFillColor(std::nullopt);
        shape->setStrokeColor(Color::white());
        shape->setLineWidth(10);
        root->layer().addSublayer(shape);
    }
    // The point (5, 20) lies on the left side of the rect path, inside the 10-pt stroke that spans
    // x 0 to 10, so it shows the presented stroke colour.
    std::array<std::uint8_t, 4> strokePixel() {
        auto image = Renderer::render(*root, RenderOptions::atScale(1));
        EXPECT_TRUE(image.ok());
        return image->pixel(5, 20);
    }
};

// Fills forwards and is not removed on completion, so after its one second the layer keeps
// presenting green and the animation stays under its key.
BasicAnimation toGreen(std::function<void(bool)> onStop) {
    BasicAnimation a;
    a.keyPath = "strokeColor";
    a.toValue = Color{0, 1, 0, 1};
    a.duration = 1.0;
    a.fillForwards = true;
    a.removedOnCompletion = false;
    a.onStop = std::move(onStop);
    return a;
}

TEST(LayerAnimation, StrokeColourMidpointAndOneStop) {
    testing::ScopedManualClock clock;
    Outline outline;
    Stops stops;
    outline.shape->addAnimation(toGreen(stops.callback()), "ovalLayer");
    // No time has passed and fromValue is absent, so the shown colour is still the white model
    // colour.
    EXPECT_EQ(outline.strokePixel(), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

    clock.advanceAndDrain(500ms);
    const auto mid = outline.strokePixel();
    // At half of one second, white (255, 255, 255) to green (0, 255, 0) gives 127.5 for red and
    // blue, hence 128 ± 1, while green stays 255.
    EXPECT_NEAR(mid[0], 128, 1);
    EXPECT_EQ(mid[1], 255);
    EXPECT_NEAR(mid[2], 128, 1);
    EXPECT_TRUE(stops.finished.empty());

    clock.advanceAndDrain(500ms);
    EXPECT_EQ(stops.finished, std::vector<bool>{true});
    // Fill mode forwards: the target colour stays although the model colour is still white.
    EXPECT_EQ(outline.strokePixel(), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(outline.shape->strokeColor(), Color::white());

    // Five more seconds bring no second call, because onStop fires once per animation.
    clock.advanceAndDrain(5s);
    EXPECT_EQ(stops.finished.size(), 1u);
}

TEST(LayerAnimation, ReplacedAnimationStopsUnfinishedFromTheShownColour) {
    testing::ScopedManualClock clock;
    Outline outline;
    Stops first, second;
    outline.shape->addAnimation(toGreen(first.callback()), "ovalLayer");
    clock.advanceAndDrain(500ms);

    auto toBlack = toGreen(second.callback());
    toBlack.toValue = Color::black();
    // Same key, so this replaces the first animation; its fromValue is absent, so it starts from
    // the colour shown at this moment.
    outline.shape->addAnimation(toBlack, "ovalLayer");
    EXPECT_TRUE(first.finished.empty());  // never inside addAnimation
    MainQueue::shared().drain();
    EXPECT_EQ(first.finished, std::vector<bool>{false});

    // Starts from the colour shown at the replacement (128, 255, 128): halfway to black is 64, 128, 64.
    clock.advanceAndDrain(500ms);
    const auto mid = outline.strokePixel();
    EXPECT_NEAR(mid[0], 64, 1);
    EXPECT_NEAR(mid[1], 128, 1);
    clock.advanceAndDrain(500ms);
    EXPECT_EQ(first.finished, std::vector<bool>{false});
    EXPECT_EQ(second.finished, std::vector<bool>{true});
}

TEST(LayerAnimation, OpacityAndLayerGoingAway) {
    testing::ScopedManualClock clock;
    Stops stops;
    {
        // The layer is destroyed at the end of this block with its fade still running, which must
        // stop the fade with finished false.
        auto layer = std::make_shared<Layer>();
        BasicAnimation fade;
        fade.keyPath = "opacity";
        fade.fromValue = 1.0;
        fade.toValue = 0.0;
        fade.duration = 2;
        fade.onStop = stops.callback();
        layer->addAnimation(fade, "fade");
        clock.advanceAndDrain(500ms);
        // Opacity runs from 1 to 0 over 2 s, so after 0.5 s it is 1 - 0.25 = 0.75.
        EXPECT_DOUBLE_EQ(layer->presentationOpacity(Clock::shared().now()), 0.75);
    }
    MainQueue::shared().drain();
    EXPECT_EQ(stops.finished, std::vector<bool>{false});
    clock.advanceAndDrain(5s);
    EXPECT_EQ(stops.finished.size(), 1u);

    // A property nothing animates stops at once, unfinished.
    Stops unknown;
    auto layer = std::make_shared<Layer>();
    BasicAnimation bogus;
    bogus.keyPath = "shadowRadius";
    bogus.onStop = unknown.callback();
    layer->addAnimation(bogus, "x");
    MainQueue::shared().drain();
    EXPECT_EQ(unknown.finished, std::vector<bool>{false});
}

}  // namespace
}  // namespace kyrel::platform
