/*
 * Follows each touch by its identifier from down to up or cancel. touchDown hit-tests the root
 * once and records the hit view and the enabled recognisers of that view and its ancestors. Every
 * phase then goes through deliver, which feeds the recognisers first and the view second. Once a
 * recogniser has recognised and cancels view touches, the view gets a single touchesCancelled. A
 * record is erased from touches_ before its final delivery, so a handler that calls back in finds
 * that identifier no longer down.
 */
#include "kyrel/platform/ui/TouchInput.h"

#include <algorithm>

#include "kyrel/platform/ui/GestureRecognizer.h"
#include "kyrel/platform/ui/MainThread.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

// The view and recognisers are held weakly, so one destroyed mid-touch is skipped. viewCancelled
// stops all view delivery after the view has been cancelled.
struct TouchInput::Tracked {
    Touch touch;
    std::weak_ptr<View> view;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
    bool viewCancelled = false;
};

namespace {
/// Hands `touches` to the handler of `phase` on a view or a recogniser.
template <class Target>
void send(Target& target, TouchPhase phase, const std::vector<Touch>& touches) {
    switch (phase) {
        case TouchPhase::began:
            target.touchesBegan(touches);
            break;
        case TouchPhase::moved:
            target.touchesMoved(touches);
            break;
        case TouchPhase::ended:
            target.touchesEnded(touches);
            break;
        case TouchPhase::cancelled:
            target.touchesCancelled(touches);
            break;
    }
}
}  // namespace

TouchInput::TouchInput(const std::shared_ptr<View>& root) : root_(root) {}

void TouchInput::deliver(Tracked& tracked, int phase) {
    const auto touchPhase = static_cast<TouchPhase>(phase);
    tracked.touch.phase = touchPhase;
    const std::vector<Touch> touches{tracked.touch};
    for (auto& weak : tracked.recognizers) {
        auto recognizer = weak.lock();
        // Recognisers disabled or detached since touchDown stay in the list but get nothing.
        if (!recognizer || !recognizer->view() || !recognizer->isEnabled()) continue;
        send(*recognizer, touchPhase, touches);
    }
    bool taken = false;
    // Checked only after every recogniser has seen this phase, so one that recognises on this very
    // event cancels the view in the same call.
    for (auto& weak : tracked.recognizers) {
        auto recognizer = weak.lock();
        if (recognizer && recognizer->hasRecognized() && recognizer->cancelsTouchesInView()) taken = true;
    }
    // After the last phase, every live recogniser gets resetIfIdle, including ones skipped above.
    if (touchPhase == TouchPhase::ended || touchPhase == TouchPhase::cancelled) {
        for (auto& weak : tracked.recognizers) {
            if (auto recognizer = weak.lock()) recognizer->resetIfIdle();
        }
    }
    auto view = tracked.view.lock();
    if (!view || tracked.viewCancelled) return;
    // On began the view still gets touchesBegan even when taken. The cancellation comes with the
    // next phase, as in the canvas test: began, then cancelled.
    if (taken && touchPhase != TouchPhase::began) {
        tracked.viewCancelled = true;
        view->touchesCancelled(touches);
        return;
    }
    send(*view, touchPhase, touches);
}

void TouchInput::touchDown(int identifier, Point point) {
    checkUiThread("TouchInput::touchDown");
    auto root = root_.lock();
    if (!root || !point.isFinite()) return;
    // A reused identifier that is still down is cancelled first, so its old view and recognisers
    // see it end.
    if (touches_.count(identifier)) touchCancel(identifier);
    // Lays out first so hitTest runs against current frames.
    root->layoutIfNeeded();
    auto tracked = std::make_shared<Tracked>();
    View* hit = root->hitTest(point);
    // Both the current and previous location start at the down point.
    tracked->touch = Touch{identifier, TouchPhase::began, point, point, hit};
    if (hit) {
        tracked->view = hit->shared_from_this();
        // Walks from the hit view up to the root, so the nearest view's recognisers come first.
        // The list is fixed here: recognisers added later never see this touch.
        for (View* v = hit; v; v = v->superview()) {
            for (const auto& g : v->gestureRecognizers()) {
                if (g->isEnabled()) tracked->recognizers.push_back(g);
            }
        }
    }
    touches_[identifier] = tracked;
    deliver(*tracked, static_cast<int>(TouchPhase::began));
}

void TouchInput::touchMove(int identifier, Point point) {
    checkUiThread("TouchInput::touchMove");
    auto it = touches_.find(identifier);
    // Unknown identifiers and non-finite points are ignored; the touch stays down.
    if (it == touches_.end() || !point.isFinite() || !root_.lock()) return;
    auto tracked = it->second;
    tracked->touch.previousRootLocation = tracked->touch.rootLocation;
    tracked->touch.rootLocation = point;
    deliver(*tracked, static_cast<int>(TouchPhase::moved));
}

void TouchInput::touchUp(int identifier, Point point) {
    checkUiThread("TouchInput::touchUp");
    auto it = touches_.find(identifier);
    if (it == touches_.end()) return;
    auto tracked = it->second;
    touches_.erase(it);
    if (!root_.lock()) return;
    // A non-finite lift point still ends the touch, at its last known location.
    if (point.isFinite()) {
        tracked->touch.previousRootLocation = tracked->touch.rootLocation;
        tracked->touch.rootLocation = point;
    }
    deliver(*tracked, static_cast<int>(TouchPhase::ended));
}

void TouchInput::touchCancel(int identifier) {
    checkUiThread("TouchInput::touchCancel");
    auto it = touches_.find(identifier);
    if (it == touches_.end()) return;
    auto tracked = it->second;
    touches_.erase(it);
    // With the root gone the touch is forgotten but nothing is delivered.
    if (!root_.lock()) return;
    deliver(*tracked, static_cast<int>(TouchPhase::cancelled));
}

void TouchInput::cancelAll() {
    // The ids are copied first because touchCancel erases from touches_.
    std::vector<int> ids;
    for (const auto& [id, tracked] : touches_) ids.push_back(id);
    for (int id : ids) touchCancel(id);
}

void TouchInput::tap(Point point) {
    touchDown(0, point);
    touchUp(0, point);
}

void TouchInput::drag(Point from, Point to, int steps) {
    // Steps below 1 become 1. For example, from (50,150) to (90,250) in 2 steps moves to (70,200)
    // and then (90,250). The last move always lands on `to`, so the lift point equals the last
    // location.
    steps = std::max(steps, 1);
    touchDown(0, from);
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps;
        touchMove(0, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    touchUp(0, to);
}

}  // namespace kyrel::platform
