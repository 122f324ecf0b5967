#include "kyrel/capture/OvalOverlayView.h"

#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/ui/BezierPath.h"

namespace kyrel {

using namespace platform;

OvalOverlayView::OvalOverlayView(Color bgColor, Color strokeColor, double bottomOuterViewHeight, Rect screenBounds)
    : View(screenBounds),
      screenBounds(screenBounds),
      bgColor(bgColor),
      strokeColor(strokeColor),
      heightofbuttom(bottomOuterViewHeight) {
    setBackgroundColor(Color::clear());
    setAccessibilityIdentifier("takeASelfieOvalOverlayView");
    setDrawsContent(true);
}

Rect OvalOverlayView::ovalRect() const {
    const Rect screen = screenBounds.value_or(Rect{});
    return {screen.midX() - kOvalWidth / 2, screen.midY() - kOvalHeight / 2, kOvalWidth, kOvalHeight};
}

void OvalOverlayView::draw(GraphicsContext&, const Rect&) {
    // The picture is made of two layers; drawing only brings them up to date, so a view drawn
    // again still has one dimming layer under one outline.
    const BezierPath oval = BezierPath::ovalIn(ovalRect());
    BezierPath outside = BezierPath::rect(bounds());
    outside.append(oval);
    dimmingLayer_->setPath(outside);
    dimmingLayer_->setFillRule(FillRule::evenOdd);
    dimmingLayer_->setFillColor(bgColor);
    ovalLayer->setPath(oval);
    ovalLayer->setFillColor(Color::clear());
    ovalLayer->setStrokeColor(strokeColor);
    ovalLayer->setLineWidth(kLineWidth);
    layer().addSublayer(dimmingLayer_);
    layer().addSublayer(ovalLayer);
}

void OvalOverlayView::changeColor(Color newColor, std::function<void()> callback) {
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::shared().async([weak, newColor, callback = std::move(callback)]() mutable {
        auto self = std::static_pointer_cast<OvalOverlayView>(weak.lock());
        if (!self) {
            if (callback) callback();  // the view went away: this change has ended
            return;
        }
        self->color = newColor;
        BasicAnimation animation;
        animation.keyPath = "strokeColor";
        animation.toValue = newColor;
        animation.duration = kColorAnimationSeconds;
        animation.fillForwards = true;
        animation.removedOnCompletion = false;
        // Each change keeps its own callback: a change replaced by a newer one reports its own
        // stop, and the newer one reports later, each exactly once.
        animation.onStop = [callback = std::move(callback)](bool) {
            if (callback) callback();
        };
        self->ovalLayer->addAnimation(std::move(animation), "ovalLayer");
    });
}

}  // namespace kyrel
