/*
 * Holds a layer's model properties, its place in the layer tree and its keyed property animations.
 * Every setter checks the thread, stores the value and calls touch(). Children are held by
 * shared_ptr and parents by plain pointer, cleared on detach or by the parent's destructor. Each
 * animation has a one-shot Timer that marks it finished at its end, while presentationValue
 * interpolates on demand from the newest animation on a key path, so nothing is stepped per frame.
 * onStop is posted to the main queue when an animation is stopped early and called directly when
 * its timer runs out.
 */
#include "kyrel/platform/ui/Layer.h"

#include <algorithm>
#include <cmath>

#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/dispatch/Timer.h"
#include "kyrel/platform/ui/MainThread.h"

namespace kyrel::platform {

struct Layer::RunningAnimation {
    BasicAnimation animation;
    AnimationValue from;
    Clock::TimePoint begin;
    // Orders animations: among those on one key path, the highest sequence drives the presented
    // value.
    std::uint64_t sequence = 0;
    std::shared_ptr<Timer> timer;
    bool finished = false;  // ran its course and stays (fill forwards, not removed)
};

namespace {

std::uint64_t nextAnimationSequence() {
    // Pre-incremented, so the first value is 1 and values only grow.
    static std::uint64_t sequence = 0;  // main thread only
    return ++sequence;
}

double safeDuration(double seconds) {
    // NaN, infinity and non-positive durations become 0, which makes the animation jump straight
    // to its end value.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// Colours mix per channel and doubles linearly: 0 → 1 at t = 0.25 gives 0.25. Mismatched types
// switch from from to to at t ≥ 1.
AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double t) {
    if (std::holds_alternative<Color>(from) && std::holds_alternative<Color>(to)) {
        const Color& a = std::get<Color>(from);
        const Color& b = std::get<Color>(to);
        auto mix = [t](double x, double y) { return x + (y - x) * t; };
        return Color{mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), mix(a.alpha, b.alpha)};
    }
    if (std::holds_alternative<double>(from) && std::holds_alternative<double>(to)) {
        const double a = std::get<double>(from), b = std::get<double>(to);
        return a + (b - a) * t;
    }
    return t >= 1 ? to : from;
}

void postStop(std::function<void(bool)> onStop, bool finished) {
    if (!onStop) return;
    // Posting means onStop never runs inside the caller that stopped the animation, such as
    // removeAnimation or this destructor.
    MainQueue::shared().async([onStop = std::move(onStop), finished] { onStop(finished); });
}

}  // namespace

Layer::Layer() = default;

Layer::~Layer() {
    // Timers are invalidated, and unfinished animations report onStop(false).
    for (auto& [key, running] : animations_) {
        if (running->timer) running->timer->invalidate();
        if (!running->finished) postStop(std::move(running->animation.onStop), false);
    }
    // Children may outlive this layer through their shared_ptrs, so their parent pointers are
    // cleared.
    for (auto& sublayer : sublayers_) sublayer->superlayer_ = nullptr;
}

void Layer::checkThread(const char* what) const {
    checkUiThread(what);
}

// ---- geometry ------------------------------------------------------------------------------

Rect Layer::frame() const {
    const double w = bounds_.width(), h = bounds_.height();
    // Without a transform the bounds are centred on position: position (50,50) and size 20×10 give
    // (40,45,20,10).
    if (transform_.isIdentity()) return {position_.x - w / 2, position_.y - h / 2, w, h};
    // With a transform, the size of the transformed bounds' bounding box: a 90° turn (a=0, b=1,
    // c=-1, d=0) swaps width and height.
    const double bw = std::abs(transform_.a) * w + std::abs(transform_.c) * h;
    const double bh = std::abs(transform_.b) * w + std::abs(transform_.d) * h;
    return {position_.x + transform_.tx - bw / 2, position_.y + transform_.ty - bh / 2, bw, bh};
}

void Layer::setFrame(const Rect& frame) {
    checkThread("Layer::setFrame");
    Size size = frame.size;
    if (!transform_.isIdentity()) {
        // Solve |T|·size = frame size for the turned bounds; keep the old size when it has no answer.
        const double a = std::abs(transform_.a), b = std::abs(transform_.b);
        const double c = std::abs(transform_.c), d = std::abs(transform_.d);
        // For a 90° turn the absolute entries give det = -1, w = frame height and h = frame width.
        // At 45° all four entries are about 0.707, det is 0 and the old size stays; negative
        // answers keep it too.
        const double det = a * d - c * b;
        size = bounds_.size;
        if (std::abs(det) > 1e-9) {
            const double w = (d * frame.width() - c * frame.height()) / det;
            const double h = (a * frame.height() - b * frame.width()) / det;
            if (w >= -1e-9 && h >= -1e-9) size = {std::max(w, 0.0), std::max(h, 0.0)};
        }
    }
    bounds_.size = size;
    // Subtracting the translation makes frame() return the same midpoint afterwards.
    position_ = {frame.midX() - transform_.tx, frame.midY() - transform_.ty};
    touch();
}

void Layer::setBounds(const Rect& bounds) {
    checkThread("Layer::setBounds");
    bounds_ = bounds;
    touch();
}

void Layer::setPosition(Point position) {
    checkThread("Layer::setPosition");
    position_ = position;
    touch();
}

void Layer::setAffineTransform(const AffineTransform& transform) {
    checkThread("Layer::setAffineTransform");
    transform_ = transform;
    touch();
}

// ---- appearance ----------------------------------------------------------------------------

void Layer::setHidden(bool hidden) {
    checkThread("Layer::setHidden");
    hidden_ = hidden;
    touch();
}

void Layer::setOpacity(double opacity) {
    checkThread("Layer::setOpacity");
    opacity_ = opacity;
    touch();
}

void Layer::setBackgroundColor(std::optional<Color> color) {
    checkThread("Layer::setBackgroundColor");
    backgroundColor_ = color;
    touch();
}

void Layer::setCornerRadius(double radius) {
    checkThread("Layer::setCornerRadius");
    cornerRadius_ = radius;
    touch();
}

void Layer::setBorderWidth(double width) {
    checkThread("Layer::setBorderWidth");
    borderWidth_ = width;
    touch();
}

void Layer::setBorderColor(const Color& color) {
    checkThread("Layer::setBorderColor");
    borderColor_ = color;
    touch();
}

void Layer::setMasksToBounds(bool masks) {
    checkThread("Layer::setMasksToBounds");
    masksToBounds_ = masks;
    touch();
}

void Layer::setContents(std::optional<Image> image) {
    checkThread("Layer::setContents");
    // An empty image is stored as none, and the cache is dropped so the new contents are used.
    if (image && image->empty()) image.reset();
    contents_ = std::move(image);
    contentsCache_.reset();
    touch();
}

void Layer::setContentsGravity(ContentsGravity gravity) {
    checkThread("Layer::setContentsGravity");
    contentsGravity_ = gravity;
    touch();
}

// ---- tree ----------------------------------------------------------------------------------

void Layer::detachFromSuperlayer() {
    if (!superlayer_) return;
    auto& siblings = superlayer_->sublayers_;
    // The sibling is found before superlayer_ is cleared; if it is missing only the pointer is
    // cleared.
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; });
    Layer* parent = superlayer_;
    superlayer_ = nullptr;
    if (it != siblings.end()) {
        // keepAlive keeps this layer alive until after erase, since the removed entry may have
        // been its last owner.
        auto keepAlive = *it;  // the caller may hold the only other reference
        siblings.erase(it);
        parent->touch();
    }
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    checkThread("Layer::insertSublayer");
    // A null layer, the layer itself, or any of its ancestors (checked below) is refused, which
    // keeps the tree acyclic.
    if (!layer || layer.get() == this) return;
    for (const Layer* up = this; up; up = up->superlayer_) {
        if (up == layer.get()) return;  // would make a cycle
    }
    auto keepAlive = layer;
    layer->detachFromSuperlayer();
    // Clamped after the detach, since detaching from this layer shortens sublayers_: re-adding the
    // last of three at index 3 inserts at 2.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keepAlive);
    layer->superlayer_ = this;
    touch();
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertSublayer(layer, sublayers_.size());
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    if (!layer) return;
    auto keepAlive = layer;
    // Detached first when already a child here, so the sibling's index is taken from the list
    // without it; a missing sibling puts the layer on top.
    if (layer->superlayer_ == this) layer->detachFromSuperlayer();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    insertSublayer(keepAlive, it == sublayers_.end() ? sublayers_.size()
                                                     : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling) {
    if (!layer) return;
    auto keepAlive = layer;
    if (layer->superlayer_ == this) layer->detachFromSuperlayer();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    // A missing sibling puts the layer at the bottom, index 0, unlike insertSublayerAbove.
    insertSublayer(keepAlive, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::removeFromSuperlayer() {
    checkThread("Layer::removeFromSuperlayer");
    detachFromSuperlayer();
}

// ---- animations ----------------------------------------------------------------------------

std::optional<AnimationValue> Layer::modelValue(const std::string& keyPath) const {
    // Only these key paths animate here; a missing background colour reads as clear so it can be
    // interpolated.
    if (keyPath == "opacity") return opacity_;
    if (keyPath == "backgroundColor") return backgroundColor_.value_or(Color::clear());
    if (keyPath == "borderColor") return borderColor_;
    return std::nullopt;
}

void Layer::addAnimation(BasicAnimation animation, const std::string& key) {
    checkThread("Layer::addAnimation");
    const auto now = Clock::shared().now();
    auto model = modelValue(animation.keyPath);
    if (!model) {
        // Nothing here moves under that name: the animation ends at once, unfinished.
        postStop(std::move(animation.onStop), false);
        return;
    }
    auto running = std::make_shared<RunningAnimation>();
    // Without a fromValue the animation starts from what is shown now, computed before any
    // animation under the same key is replaced below.
    running->from = animation.fromValue ? *animation.fromValue : presentationValue(animation.keyPath, now);
    running->begin = now;
    running->sequence = nextAnimationSequence();
    running->animation = std::move(animation);
    // An animation already under this key is stopped and reports false.
    if (auto it = animations_.find(key); it != animations_.end()) stopAnimation(it, false);

    std::weak_ptr<Layer> weakSelf = weak_from_this();
    std::weak_ptr<RunningAnimation> weakRunning = running;
    const double seconds = safeDuration(running->animation.duration);
    // Weak pointers keep the timer from holding the layer or the animation alive; the check below
    // ignores a timer whose animation was replaced or removed.
    running->timer = Timer::scheduledTimer(Timer::Interval(seconds), false, [weakSelf, weakRunning, key] {
        auto self = weakSelf.lock();
        auto run = weakRunning.lock();
        if (!self || !run || run->finished) return;
        auto it = self->animations_.find(key);
        if (it == self->animations_.end() || it->second != run) return;
        run->finished = true;
        run->timer.reset();
        // onStop is taken out so a later removal or the destructor cannot report this animation
        // again.
        auto onStop = std::move(run->animation.onStop);
        run->animation.onStop = nullptr;
        // Without removedOnCompletion the finished entry stays and, with fillForwards, keeps
        // presenting toValue.
        if (run->animation.removedOnCompletion) self->animations_.erase(it);
        self->touch();
        if (onStop) onStop(true);  // already on the main queue: this is a timer firing
    });
    animations_[key] = std::move(running);
    touch();
}

void Layer::stopAnimation(std::map<std::string, std::shared_ptr<RunningAnimation>>::iterator it, bool finished) {
    // Copied before the erase so the entry survives this call; a finished animation does not
    // report a second time.
    auto running = it->second;
    animations_.erase(it);
    if (running->timer) running->timer->invalidate();
    running->timer.reset();
    if (!running->finished) postStop(std::move(running->animation.onStop), finished);
    running->animation.onStop = nullptr;
    touch();
}

void Layer::removeAnimation(const std::string& key) {
    checkThread("Layer::removeAnimation");
    if (auto it = animations_.find(key); it != animations_.end()) stopAnimation(it, false);
}

void Layer::removeAllAnimations() {
    checkThread("Layer::removeAllAnimations");
    while (!animations_.empty()) stopAnimation(animations_.begin(), false);
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    // Includes finished animations that were kept, in the map's key order.
    for (const auto& [key, running] : animations_) keys.push_back(key);
    return keys;
}

bool Layer::hasRunningAnimations() const {
    // Finished animations that were kept do not count.
    return std::any_of(animations_.begin(), animations_.end(), [](const auto& e) { return !e.second->finished; });
}

AnimationValue Layer::presentationValue(const std::string& keyPath, Clock::TimePoint now) const {
    const RunningAnimation* driver = nullptr;
    // Finished animations without fillForwards are skipped; among the rest the highest sequence
    // drives the value.
    for (const auto& [key, running] : animations_) {
        if (running->animation.keyPath != keyPath) continue;
        if (running->finished && !running->animation.fillForwards) continue;
        if (!driver || running->sequence > driver->sequence) driver = running.get();
    }
    // A key path with no model value reads as 0.0.
    auto model = modelValue(keyPath).value_or(AnimationValue(0.0));
    if (!driver) return model;
    if (driver->finished) return driver->animation.toValue;
    const double seconds = safeDuration(driver->animation.duration);
    const double elapsed = std::chrono::duration<double>(now - driver->begin).count();
    // Duration 2 s with 0.5 s elapsed gives t = 0.25; a zero duration gives 1, the end value.
    const double t = seconds > 0 ? std::clamp(elapsed / seconds, 0.0, 1.0) : 1.0;
    return interpolate(driver->from, driver->animation.toValue, t);
}

std::optional<Color> Layer::presentationColor(const std::string& keyPath, Clock::TimePoint now) const {
    // The same filter as presentationValue: when nothing drives the key path, the model value is
    // returned directly.
    const bool animated = std::any_of(animations_.begin(), animations_.end(), [&](const auto& entry) {
        const auto& a = *entry.second;
        return a.animation.keyPath == keyPath && (!a.finished || a.animation.fillForwards);
    });
    if (!animated) {
        // Returned as stored, so an unset background stays nullopt here rather than clear.
        if (keyPath == "backgroundColor") return backgroundColor_;
        auto model = modelValue(keyPath);
        if (!model || !std::holds_alternative<Color>(*model)) return std::nullopt;
        return std::get<Color>(*model);
    }
    auto value = presentationValue(keyPath, now);
    if (!std::holds_alternative<Color>(value)) return std::nullopt;
    return std::get<Color>(value);
}

double Layer::presentationOpacity(Clock::TimePoint now) const {
    // With no animations the model opacity is returned without a lookup; a value that is not a
    // double falls back to it as well.
    if (animations_.empty()) return opacity_;
    auto value = presentationValue("opacity", now);
    return std::holds_alternative<double>(value) ? std::get<double>(value) : opacity_;
}

// ---- ShapeLayer ----------------------------------------------------------------------------

void ShapeLayer::setPath(BezierPath path) {
    checkThread("ShapeLayer::setPath");
    path_ = std::move(path);
    touch();
}

void ShapeLayer::setFillColor(std::optional<Color> color) {
    checkThread("ShapeLayer::setFillColor");
    fillColor_ = color;
    touch();
}

void ShapeLayer::setFillRule(FillRule rule) {
    checkThread("ShapeLayer::setFillRule");
    fillRule_ = rule;
    touch();
}

void ShapeLayer::setStrokeColor(std::optional<Color> color) {
    checkThread("ShapeLayer::setStrokeColor");
    strokeColor_ = color;
    touch();
}

void ShapeLayer::setLineWidth(double width) {
    checkThread("ShapeLayer::setLineWidth");
    lineWidth_ = width;
    touch();
}

std::optional<AnimationValue> ShapeLayer::modelValue(const std::string& keyPath) const {
    // Unset shape colours read as clear so they can be interpolated; other key paths go to the
    // base class.
    if (keyPath == "strokeColor") return strokeColor_.value_or(Color::clear());
    if (keyPath == "fillColor") return fillColor_.value_or(Color::clear());
    return Layer::modelValue(keyPath);
}

}  // namespace kyrel::platform
