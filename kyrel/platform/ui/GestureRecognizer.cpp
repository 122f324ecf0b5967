/*
 * Turns raw touches into gesture states that run the recogniser's actions. The base class keeps a
 * map from touch identifier to root-coordinate location, which the four touches* entry points
 * update; each subclass calls through to it or edits the map itself, then decides from the
 * remaining touches and the distances moved whether to change state. setState is the one place
 * that latches recognition and fires actions, so every transition that notifies goes through it.
 * The state only returns to possible through resetIfIdle, and only once no followed touch remains.
 */
#include "kyrel/platform/ui/GestureRecognizer.h"

#include <cmath>

#include "kyrel/platform/ui/MainThread.h"

namespace kyrel::platform {

namespace {
constexpr double kTapSlop = 10;  // points a tap may wander and still count
}

// An empty action is skipped here and in addTarget, so setState can call each stored action
// without checking it.
GestureRecognizer::GestureRecognizer(Action action) {
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::addTarget(Action action) {
    checkUiThread("GestureRecognizer::addTarget");
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool enabled) {
    checkUiThread("GestureRecognizer::setEnabled");
    // Only an active gesture (began or changed) is cancelled, and its actions see cancelled before
    // enabled_ changes; gestures in any other state are left as they are.
    if (!enabled && (state_ == GestureState::began || state_ == GestureState::changed)) {
        setState(GestureState::cancelled);
    }
    enabled_ = enabled;
}

// The mean of the followed touch locations: touches at (0,0) and (10,20) give (5,10).
Point GestureRecognizer::centroid() const {
    Point sum;
    for (const auto& [id, p] : touches_) {
        sum.x += p.x;
        sum.y += p.y;
    }
    // With no touches the sum is returned untouched (Point's default), which avoids dividing by
    // zero.
    if (touches_.empty()) return sum;
    return {sum.x / touches_.size(), sum.y / touches_.size()};
}

Point GestureRecognizer::location(const View* view) const {
    // The override wins when set: a tap's lift point, or a pan's down or last point, would
    // otherwise be lost because those touches have already left touches_.
    const Point inRoot = useLocationOverride_ ? locationOverride_ : centroid();
    return view ? view->convertFrom(inRoot, nullptr) : inRoot;
}

void GestureRecognizer::setState(GestureState state) {
    state_ = state;
    // recognized_ latches on began or ended and stays true until resetIfIdle; changed and
    // cancelled never set it on their own.
    if (state == GestureState::began || state == GestureState::ended) recognized_ = true;
    // possible and failed change the state silently; no action runs for them.
    if (state == GestureState::possible || state == GestureState::failed) return;
    // Looping over a copy means actions added during this loop do not run for this transition, and
    // appending to actions_ cannot invalidate the loop.
    auto actions = actions_;  // an action may add targets
    for (auto& action : actions) action(*this);
}

void GestureRecognizer::resetIfIdle() {
    // With fingers still down the state, failed included, persists for the rest of the sequence.
    if (!touches_.empty()) return;
    state_ = GestureState::possible;
    recognized_ = false;
    // Clearing the flag makes location() report the centroid again.
    useLocationOverride_ = false;
}

void GestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    // Inserts or overwrites by identifier, so a repeated identifier replaces the earlier location.
    for (const auto& t : touches) touches_[t.identifier] = t.rootLocation;
}

void GestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    for (const auto& t : touches) {
        // Only touches already followed are updated; unknown identifiers, such as ones a pan
        // refused, are ignored.
        if (auto it = touches_.find(t.identifier); it != touches_.end()) it->second = t.rootLocation;
    }
}

void GestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    // Erasing an identifier that is not followed does nothing.
    for (const auto& t : touches) touches_.erase(t.identifier);
}

void GestureRecognizer::touchesCancelled(const std::vector<Touch>& touches) {
    for (const auto& t : touches) touches_.erase(t.identifier);
}

// ---- tap -----------------------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    // Read before the base class adds the new touches, so it is true only when nothing was
    // followed yet.
    const bool first = touches_.empty();
    GestureRecognizer::touchesBegan(touches);
    // Once failed or ended, later touches in this sequence are ignored until resetIfIdle.
    if (state() != GestureState::possible) return;
    // Fails when a touch was already down, or when several touches arrive together in one call:
    // two touches in one batch leave size() at 2.
    if (!first || touches_.size() > 1) {
        setState(GestureState::failed);  // a second finger: not a one-finger tap
        return;
    }
    start_ = touches.front().rootLocation;
}

void TapGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesMoved(touches);
    if (state() != GestureState::possible) return;
    // With one touch the centroid is that touch. Moving from (0,0) to (6,8) is exactly 10 and
    // still passes; (7,8) is about 10.6 and fails.
    const Point p = centroid();
    if (std::hypot(p.x - start_.x, p.y - start_.y) > kTapSlop) setState(GestureState::failed);
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    // Taken before the base class erases the touch; an empty batch falls back to start_, a
    // distance of zero.
    const Point where = touches.empty() ? start_ : touches.front().rootLocation;
    GestureRecognizer::touchesEnded(touches);
    if (state() != GestureState::possible) return;
    if (std::hypot(where.x - start_.x, where.y - start_.y) > kTapSlop) {
        setState(GestureState::failed);
        return;
    }
    // touches_ is now empty, so location() would otherwise return the centroid's empty default
    // instead of the lift point.
    locationOverride_ = where;
    useLocationOverride_ = true;
    setState(GestureState::ended);
}

void TapGestureRecognizer::touchesCancelled(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesCancelled(touches);
    // A cancel while possible fails silently; an ended or failed tap keeps its state.
    if (state() == GestureState::possible) setState(GestureState::failed);
}

// ---- pan -----------------------------------------------------------------------------------

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    // Does not call the base class: touches past maximumTouches_ are never added, so their later
    // moves and lifts are ignored. The default is the largest size_t.
    for (const auto& t : touches) {
        if (touches_.size() >= maximumTouches_) break;
        touches_[t.identifier] = t.rootLocation;
    }
    // While still possible, a new finger moves both reference points to the new centroid; after
    // the pan has begun start_ is left alone.
    if (state() == GestureState::possible) current_ = start_ = centroid();
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    bool followed = false;
    // A batch with no followed touch is ignored entirely.
    for (const auto& t : touches) followed = followed || touches_.count(t.identifier) != 0;
    if (!followed) return;
    if (state() == GestureState::possible) {
        // Began where the touch went down, then changed to where it is now.
        locationOverride_ = start_;
        useLocationOverride_ = true;
        setState(GestureState::began);
        useLocationOverride_ = false;
    }
    // Updated only after began fired, so began reports the pre-move location.
    GestureRecognizer::touchesMoved(touches);
    current_ = centroid();
    // The first followed movement therefore fires began and then changed in the same call.
    if (state() == GestureState::began || state() == GestureState::changed) setState(GestureState::changed);
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    bool followed = false;
    for (const auto& t : touches) followed = followed || touches_.count(t.identifier) != 0;
    if (!followed) return;
    // Taken before the lift, over every followed touch including the ones leaving.
    const Point last = centroid();
    GestureRecognizer::touchesEnded(touches);
    // Lifting one of two fingers keeps the pan going; only the last followed lift ends it.
    if (!touches_.empty()) return;
    if (state() == GestureState::began || state() == GestureState::changed) {
        locationOverride_ = last;
        useLocationOverride_ = true;
        setState(GestureState::ended);
    } else {
        // Lifting without ever moving fails silently, since the pan never began.
        setState(GestureState::failed);
    }
}

void PanGestureRecognizer::touchesCancelled(const std::vector<Touch>& touches) {
    // Here a cancel is not filtered by identifier; a pan that is still possible stays possible.
    const Point last = centroid();
    GestureRecognizer::touchesCancelled(touches);
    if (state() == GestureState::began || state() == GestureState::changed) {
        locationOverride_ = last;
        useLocationOverride_ = true;
        setState(GestureState::cancelled);
    }
}

Point PanGestureRecognizer::translation(const View* view) const {
    // In root coordinates: start (10,10) and current (25,5) give (15,-5).
    Point delta{current_.x - start_.x, current_.y - start_.y};
    if (!view) return delta;
    // A vector: only the linear part of the conversion applies.
    const Point origin = view->convertFrom({0, 0}, nullptr);
    const Point moved = view->convertFrom(delta, nullptr);
    return {moved.x - origin.x, moved.y - origin.y};
}

// Moves start_ so that current_ minus start_ equals the given translation; setTranslation({0,0},
// nullptr) makes translation() read zero until the next move.
void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point inRoot = translation;
    if (view) {
        // convert is used here, the opposite direction from translation()'s convertFrom, to bring
        // the view-space vector into root coordinates.
        const Point origin = view->convert({0, 0}, nullptr);
        const Point moved = view->convert(translation, nullptr);
        inRoot = {moved.x - origin.x, moved.y - origin.y};
    }
    start_ = {current_.x - inRoot.x, current_.y - inRoot.y};
}

}  // namespace kyrel::platform
