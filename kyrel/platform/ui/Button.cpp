/*
 * Implements a push button's press tracking and drawing. touchesBegan latches onto the first touch
 * of an enabled, idle button and highlights it. touchesMoved turns the highlight off and on as
 * that touch leaves and re-enters the bounds. Ended and cancelled touches both go through
 * endTracking, which clears the press and runs the actions only when the touch is lifted inside an
 * enabled, visible button. Setters check the thread and ask for a redraw, and draw dims the title
 * while the button is disabled or highlighted.
 */
#include "kyrel/platform/ui/Button.h"

#include "kyrel/platform/ui/GraphicsContext.h"

namespace kyrel::platform {

Button::Button(const Rect& frame) : View(frame) {
    setDrawsContent(true);
}

void Button::setTitle(std::string title) {
    checkThread("Button::setTitle");
    title_ = std::move(title);
    setNeedsDisplay();
}

void Button::setTitleColor(const Color& color) {
    checkThread("Button::setTitleColor");
    titleColor_ = color;
    setNeedsDisplay();
}

void Button::setFont(const Font& font) {
    checkThread("Button::setFont");
    font_ = font;
    setNeedsDisplay();
}

void Button::setEnabled(bool enabled) {
    checkThread("Button::setEnabled");
    enabled_ = enabled;
    // Disabling a button during a press forgets the tracked touch, so its later lift runs nothing
    // and the title does not stay highlighted.
    if (!enabled) tracking_ = highlighted_ = false;
    setNeedsDisplay();
}

void Button::addAction(Action action) {
    checkThread("Button::addAction");
    if (action) actions_.push_back(std::move(action));
}

void Button::removeAllActions() {
    checkThread("Button::removeAllActions");
    actions_.clear();
}

void Button::sendActions() {
    checkThread("Button::sendActions");
    auto actions = actions_;  // an action may add or remove actions
    auto keepAlive = weak_from_this().lock();  // an action may remove the button
    for (auto& action : actions) action(*this);
}

void Button::draw(GraphicsContext& context, const Rect& rect) {
    Color color = titleColor_;
    // Halves the title's own alpha: a white title at alpha 1 draws at 0.5.
    if (!enabled_ || highlighted_) color = color.withAlpha(color.alpha * 0.5);
    context.drawText(title_, rect, font_, color, TextAlignment::center, 1);
}

void Button::touchesBegan(const std::vector<Touch>& touches) {
    // Only one touch is tracked per press: touches that arrive while tracking, and all but the
    // first touch of the batch, are ignored.
    if (!enabled_ || tracking_ || touches.empty()) return;
    tracking_ = true;
    trackedTouch_ = touches.front().identifier;
    highlighted_ = true;
    setNeedsDisplay();
}

void Button::touchesMoved(const std::vector<Touch>& touches) {
    for (const auto& t : touches) {
        if (!tracking_ || t.identifier != trackedTouch_) continue;
        const bool inside = pointInside(t.location(*this));
        if (inside != highlighted_) {
            highlighted_ = inside;
            setNeedsDisplay();
        }
    }
}

void Button::endTracking(const std::vector<Touch>& touches, bool lifted) {
    for (const auto& t : touches) {
        if (!tracking_ || t.identifier != trackedTouch_) continue;
        tracking_ = false;
        highlighted_ = false;
        setNeedsDisplay();
        if (lifted && enabled_ && !isHidden() && pointInside(t.location(*this))) sendActions();
    }
}

void Button::touchesEnded(const std::vector<Touch>& touches) {
    endTracking(touches, true);
}

void Button::touchesCancelled(const std::vector<Touch>& touches) {
    endTracking(touches, false);
}

}  // namespace kyrel::platform
