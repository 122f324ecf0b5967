/*
 * Implements the crop overlay. addPoints places the handle views, and the image view's one-finger
 * pan picks a handle when a drag begins and moves it on every event of that drag. draw strokes a
 * closed outline through the handle centres. activePoint is the state that carries the picked
 * handle from the gesture's first event to its later ones.
 */
#include "kyrel/steps/document/CroppableLayer.h"

#include <cmath>
#include <limits>

#include "kyrel/platform/ui/GestureRecognizer.h"
#include "kyrel/platform/ui/GraphicsContext.h"

namespace kyrel {

using platform::Point;
using platform::Rect;

namespace {
// Start places (frame origins) of the handles, in index order.
constexpr Point kStartOrigins[] = {{30, 50}, {335, 50}, {335, 350}, {30, 350}};
// How far outside its frame a handle can still be grabbed.
constexpr double kReach = 20;
}  // namespace

CroppableLayer::CroppableLayer(const Rect& frame)
    : View(frame), pointcolour(platform::Color::fromHexString("00FFD1", 1.0)) {
    // Turns on drawing, so draw() paints the outline over the image.
    setDrawsContent(true);
}

// Appends four handles per call at the fixed start places; a second call adds four more rather
// than replacing them.
void CroppableLayer::addPoints(std::int64_t) {
    for (const auto& origin : kStartOrigins) {
        auto handle = std::make_shared<View>(Rect{origin.x, origin.y, pointSize, pointSize});
        handle->setAlpha(0.8);
        handle->setBackgroundColor(pointcolour);
        handle->layer().setCornerRadius(pointSize * 0.5);
        // Handles take no touches themselves; they move only through the image view's pan handler.
        handle->setUserInteractionEnabled(false);
        point.push_back(handle);
        addSubview(handle);
    }
}

double CroppableLayer::distanceBetween(Point first, Point last) {
    return std::hypot(last.x - first.x, last.y - first.y);
}

void CroppableLayer::findPointAtLocation(Point location) {
    // Cleared first, so a touch outside every handle's reach leaves no active handle, and the
    // moves that follow do nothing.
    activePoint.reset();
    double best = std::numeric_limits<double>::infinity();
    for (const auto& handle : point) {
        const Rect f = handle->frame();
        // Left and top edges of the reach square count as inside, right and bottom do not.
        const bool inReach = location.x >= f.origin.x - kReach && location.x < f.origin.x + f.size.width + kReach &&
                             location.y >= f.origin.y - kReach && location.y < f.origin.y + f.size.height + kReach;
        if (!inReach) continue;
        // Measured to the frame's top-left corner, not its centre; the strict comparison below
        // keeps the earlier handle on a tie.
        const double distance = distanceBetween(location, f.origin);
        if (distance < best) {
            best = distance;
            activePoint = handle;
        }
    }
}

void CroppableLayer::moveActivePointToLocation(Point locationPoint) {
    const Rect b = bounds();
    // A non-finite location is dropped before it can reach the frame.
    if (!locationPoint.isFinite()) return;
    // The centre is clamped into the layer, and std::max keeps the upper bound from dropping below
    // zero for empty bounds. For example, a finger at (500, 900) on a 375 by 700 layer puts the
    // centre at (375, 700) and the origin at (367.5, 692.5).
    const double x = std::clamp(locationPoint.x, 0.0, std::max(0.0, b.size.width));
    const double y = std::clamp(locationPoint.y, 0.0, std::max(0.0, b.size.height));
    if (!activePoint) return;
    activePoint->setFrame(Rect{x - pointSize / 2, y - pointSize / 2, pointSize, pointSize});
    setNeedsDisplay();
}

void CroppableLayer::draw(platform::GraphicsContext& context, const Rect& rect) {
    context.clearRect(bounds());
    // There is nothing to outline until four handles exist; when there are more, only the first
    // four are joined.
    if (point.size() < 4) return;
    context.setLineWidth(4.0);
    context.setStrokeColor(linecolour);
    auto centre = [&](std::size_t i) {
        const Rect f = point[i]->frame();
        return Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    };
    context.beginPath();
    context.moveTo(centre(0));
    // Visits handles 1, 2 and 3, then returns to 0, closing the four-sided outline.
    for (std::size_t i : {1, 2, 3, 0}) context.addLineTo(centre(i));
    context.strokePath();
    (void)rect;
}

CapturedImageView::CapturedImageView(const Rect& frame) : ImageView(frame) {}

void CapturedImageView::commonInit() {
    // The overlay covers the image view exactly; its frame is set again on every drag event.
    cropView->setFrame(bounds());
    cropView->setBackgroundColor(platform::Color::clear());
    cropView->setClipsToBounds(true);
    cropView->setUserInteractionEnabled(true);
    cropView->addPoints(4);
    addSubview(cropView);
    setUserInteractionEnabled(true);
    auto pan = std::make_shared<platform::PanGestureRecognizer>(
        [this](platform::GestureRecognizer& gesture) { myviewTappedd(gesture); });
    pan->setMaximumNumberOfTouches(1);
    addGestureRecognizer(pan);
}

void CapturedImageView::myviewTappedd(platform::GestureRecognizer& gesture) {
    // Keeps the overlay's bounds, and with them the clamping range, matched to the image view's
    // current size.
    cropView->setFrame(bounds());
    const Point location = gesture.location(this);
    if (gesture.state() == platform::GestureState::began) cropView->findPointAtLocation(location);
    // Runs on every state, including began, so a grabbed handle jumps at once to put its centre
    // under the finger.
    cropView->moveActivePointToLocation(location);
}

}  // namespace kyrel
