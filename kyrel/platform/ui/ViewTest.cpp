/*
 * Tests of the view tree: geometry under a quarter turn, point conversion through offsets and
 * rotations, the z-order that subviews share with free layers, the hit-test rules, autoresizing,
 * localisation keys on labels and buttons, and the debug-build main-thread check. Each test builds
 * its own small tree of views made with std::make_shared, as the header requires, so no test
 * depends on another.
 */
#include "kyrel/platform/ui/View.h"

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"

namespace kyrel::platform {
namespace {

// Compares each component within 1e-9 rather than exactly, because rotations by pi/2 leave small
// rounding errors in the computed rects.
void expectRectNear(const Rect& got, const Rect& want) {
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
    EXPECT_NEAR(got.width(), want.width(), 1e-9);
    EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

TEST(View, FrameSetAfterAQuarterTurnSwapsTheBounds) {
    // The hint icon's order: turn first, then the frame of the area it fills.
    auto icon = std::make_shared<ImageView>();
    icon->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    // The frame is set after the turn, so it is the turned box's outer extent: a 145 by 115 frame
    // gives bounds 115 wide and 145 tall, and the centre is the frame's midpoint (72.5, 57.5).
    icon->setFrame({0, 0, 145, 115});
    expectRectNear(icon->bounds(), {0, 0, 115, 145});
    expectRectNear(icon->frame(), {0, 0, 145, 115});
    EXPECT_NEAR(icon->center().x, 72.5, 1e-9);
    EXPECT_NEAR(icon->center().y, 57.5, 1e-9);
}

TEST(View, PointsConvertThroughOffsetsAndTurns) {
    auto root = std::make_shared<View>(Rect{0, 0, 300, 300});
    auto box = std::make_shared<View>(Rect{100, 50, 40, 20});
    root->addSubview(box);
    // nullptr converts into the root's coordinates; the box's origin lands on its frame origin
    // (100, 50).
    const Point p = box->convert({0, 0}, nullptr);
    EXPECT_DOUBLE_EQ(p.x, 100);
    EXPECT_DOUBLE_EQ(p.y, 50);
    // Root point (110, 60) minus the box's origin (100, 50) gives (10, 10) in the box.
    const Point back = box->convertFrom({110, 60}, root.get());
    EXPECT_DOUBLE_EQ(back.x, 10);
    EXPECT_DOUBLE_EQ(back.y, 10);

    box->setTransform(AffineTransform::rotation(std::numbers::pi / 2));  // about the centre (120, 60)
    // The top-left corner sits at (-20, -10) from the centre; a quarter turn maps it to (10, -20),
    // which added to the centre (120, 60) gives (130, 40).
    const Point corner = box->convert({0, 0}, nullptr);                    // top-left turns to top-right
    EXPECT_NEAR(corner.x, 130, 1e-9);
    EXPECT_NEAR(corner.y, 40, 1e-9);
}

TEST(View, SubviewsAndFreeLayersShareOneZOrder) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto free = std::make_shared<Layer>();
    root->addSubview(a);
    // Views and free layers live in one sublayer list, so the free layer sits at index 1, between
    // a's layer and b's.
    root->layer().addSublayer(free);  // above a
    root->addSubview(b);              // above the free layer
    ASSERT_EQ(root->layer().sublayers().size(), 3u);
    EXPECT_EQ(root->layer().sublayers()[1], free);

    root->bringSubviewToFront(*a);
    EXPECT_EQ(root->subviews().back(), a);
    // Moving a subview to the front also moves its layer to the end of the sublayer list.
    EXPECT_EQ(root->layer().sublayers().back(), a->layerPointer());

    a->removeFromSuperview();
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(root->subviews().size(), 1u);
    // Removal drops both the subview and its layer, leaving the free layer and b's layer.
    EXPECT_EQ(root->layer().sublayers().size(), 2u);

    // Adding a view to itself would make it its own ancestor; the call leaves the tree unchanged.
    root->addSubview(root);  // a cycle is refused
    EXPECT_EQ(root->superview(), nullptr);
}

TEST(View, HitTestTable) {
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto target = std::make_shared<View>(Rect{10, 10, 30, 30});
    root->addSubview(target);
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        bool targetHit;
    };
    // Each case changes only the target, and the probe (20, 20) lies inside it (10...40 on each
    // axis). The alpha 0.005 is below the 0.01 threshold; the covers span (20, 20) and are added
    // last, so they are on top.
    const Case cases[] = {
        {"visible view takes the touch", [](View&) {}, true},
        {"hidden view takes none", [](View& v) { v.setHidden(true); }, false},
        {"transparent view takes none", [](View& v) { v.setAlpha(0.005); }, false},
        {"non-interactive view takes none", [](View& v) { v.setUserInteractionEnabled(false); }, false},
        {"covered by an interactive view: the cover takes it",
         [](View& v) { v.superview()->addSubview(std::make_shared<View>(Rect{0, 0, 50, 50})); }, false},
        {"covered by a label: the touch passes through",
         [](View& v) { v.superview()->addSubview(std::make_shared<Label>(Rect{0, 0, 50, 50})); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree per case keeps one case's change from leaking into the next.
        auto r = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto t = std::make_shared<View>(Rect{10, 10, 30, 30});
        r->addSubview(t);
        c.change(*t);
        EXPECT_EQ(r->hitTest({20, 20}) == t.get(), c.targetHit);
    }
    // (200, 200) lies outside the root's 100 by 100 bounds, so no view takes it.
    EXPECT_EQ(root->hitTest({200, 200}), nullptr);
}

TEST(View, AutoresizingFollowsTheSuperview) {
    auto root = std::make_shared<View>(Rect{0, 0, 390, 844});
    auto fill = std::make_shared<View>(Rect{0, 0, 390, 844});
    fill->setAutoresizingMask({.flexibleWidth = true, .flexibleHeight = true});
    auto bottom = std::make_shared<View>(Rect{0, 744, 390, 100});
    bottom->setAutoresizingMask({.flexibleWidth = true, .flexibleTopMargin = true});
    root->addSubview(fill);
    root->addSubview(bottom);
    // Shrinking from 390 by 844 to 320 by 568: fill follows both sizes; bottom keeps its height
    // 100 and its zero bottom margin, so y becomes 568 - 100 = 468 and width follows to 320.
    root->setFrame({0, 0, 320, 568});
    expectRectNear(fill->frame(), {0, 0, 320, 568});
    expectRectNear(bottom->frame(), {0, 468, 320, 100});
}

}  // namespace
}  // namespace kyrel::platform

namespace kyrel::platform {
namespace {

TEST(View, LabelsAndButtonsTakeTheirLocalisationKeyAsABlankText) {
    auto label = std::make_shared<Label>();
    label->setText("Hold still");
    // Once a localisation key is set, the text reads empty and the key reads back as nullopt.
    label->setXibLocKey(std::string("id.capture.hint"));
    EXPECT_EQ(label->text(), "");
    EXPECT_EQ(label->xibLocKey(), std::nullopt);
    auto button = std::make_shared<Button>();
    button->setTitle("Capture");
    // For a button, even a null key blanks the title that was set before.
    button->setXibLocKey(std::nullopt);
    EXPECT_EQ(button->title(), "");
}

#ifndef NDEBUG
TEST(ViewDeathTest, ChangesOffTheMainThreadStopTheProcessInDebugBuilds) {
    // The threadsafe style runs the death-test body in a fresh process, which suits a body that
    // starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message names Layer::setHidden because View::setHidden forwards to the layer, where the
    // check fails.
    EXPECT_DEATH(
        {
            auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
            std::thread([&] { view->setHidden(true); }).join();
        },
        "UI changed off the main thread: Layer::setHidden");
}
#endif

}  // namespace
}  // namespace kyrel::platform
