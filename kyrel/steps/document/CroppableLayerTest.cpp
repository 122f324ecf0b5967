/*
 * Checks the crop overlay on a 375 by 700 image view: where the handles start and what shape they
 * have, which handle a drag grabs and where it ends, and how the choice falls between handles
 * whose reaches overlap.
 */
#include "kyrel/steps/document/CroppableLayer.h"

#include <gtest/gtest.h>

#include "kyrel/platform/ui/TouchInput.h"

namespace kyrel {
namespace {

using platform::Point;
using platform::Rect;

struct Overlay {
    // The image view sits inside a root view, and the root is the view the touch input is given.
    std::shared_ptr<platform::View> root = std::make_shared<platform::View>(Rect{0, 0, 375, 700});
    std::shared_ptr<CapturedImageView> image = std::make_shared<CapturedImageView>(Rect{0, 0, 375, 700});
    Overlay() {
        root->addSubview(image);
        image->commonInit();
    }
    Point origin(int i) const { return image->cropView->point[i]->frame().origin; }
};

TEST(CroppableLayer, HandlesStartAtTheirCornersAsCircles) {
    Overlay o;
    ASSERT_EQ(o.image->cropView->point.size(), 4u);
    const Point starts[] = {{30, 50}, {335, 50}, {335, 350}, {30, 350}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o.origin(i), starts[i]);
        EXPECT_EQ(o.image->cropView->point[i]->frame().size.width, 15);
        // A corner radius of half the 15-point size makes each handle a circle.
        EXPECT_EQ(o.image->cropView->point[i]->layer().cornerRadius(), 7.5);
    }
    // A second call appends four more handles instead of replacing them.
    o.image->cropView->addPoints(0);
    EXPECT_EQ(o.image->cropView->point.size(), 8u);
}

TEST(CroppableLayer, ADragGrabsTheNearestHandleInReachAndCentresItOnTheFinger) {
    struct Case {
        const char* name;
        Point from;
        Point to;
        int moved;  // -1: none
        Point origin;
    };
    // Handle 0's reach spans x from 10 up to but not including 65, so x = 10 grabs it and x = 65
    // misses. A drop at (100, 100) centres it there, giving origin 92.5. A drag past the top left
    // clamps the centre to (0, 0), giving origin (-7.5, -7.5).
    const Case cases[] = {
        {"20 points left of handle 0 grabs it", {10, 55}, {100, 100}, 0, {92.5, 92.5}},
        {"20 points right of handle 0's right edge does not", {65, 55}, {100, 100}, -1, {}},
        {"off centre jumps so the centre is under the finger", {40, 60}, {40, 60.5}, 0, {32.5, 53}},
        {"past the edge stops the centre on the edge", {342, 357}, {500, 900}, 2, {367.5, 692.5}},
        {"past the top-left corner", {37, 57}, {-50, -80}, 0, {-7.5, -7.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Overlay o;
        platform::TouchInput input(o.root);
        input.drag(c.from, c.to, 3);
        const Point starts[] = {{30, 50}, {335, 50}, {335, 350}, {30, 350}};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(o.origin(i), i == c.moved ? c.origin : starts[i]) << i;
    }
}

TEST(CroppableLayer, OverlappingReachPicksTheNearerCornerAndTheLowerIndexOnATie) {
    Overlay o;
    auto& layer = *o.image->cropView;
    layer.point[1]->setFrame({60, 50, 15, 15});
    // Handle 1 is moved so that both reaches hold the point. Its corner lies about 11 away against
    // about 21 for handle 0, so handle 1 wins.
    layer.findPointAtLocation({50, 55});  // 20 from handle 0's corner, 10 from handle 1's
    EXPECT_EQ(layer.activePoint, layer.point[1]);
    // At equal distances the strict comparison keeps handle 0.
    layer.findPointAtLocation({45, 50});  // 15 from both
    EXPECT_EQ(layer.activePoint, layer.point[0]);
    // A point outside every reach leaves no active handle.
    layer.findPointAtLocation({200, 200});
    EXPECT_EQ(layer.activePoint, nullptr);
}

}  // namespace
}  // namespace kyrel
