#pragma once
// Delivers touches to a view tree: the SDL2 window turns mouse and finger events into these
// calls, and tests call them directly to press buttons, drag handles or draw on a canvas.
//
//     TouchInput input(root);
//     input.tap({195, 700});                       // down and up at one point
//     input.drag({40, 60}, {120, 200}, 8);         // down, 8 moves, up
//
// A touch goes to the view that root->hitTest() finds where it goes down (View.h says which
// views take touches) and stays with that view until it ends. The gesture recognisers of that
// view and of its ancestors see it first; once one of them recognises, the view gets
// touchesCancelled and nothing more of that touch.
//
// Threads: main thread only; handlers and gesture actions run inside these calls. The root is
// held weakly: once it is gone, every call does nothing. Points are in the root's coordinates.

#include <map>
#include <memory>
#include <vector>

#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

class GestureRecognizer;
class View;

class TouchInput {
  public:
    explicit TouchInput(const std::shared_ptr<View>& root);

    void touchDown(int identifier, Point point);
    void touchMove(int identifier, Point point);
    void touchUp(int identifier, Point point);
    /// Ends the touch without a lift (the window lost focus): handlers get touchesCancelled.
    void touchCancel(int identifier);
    /// Cancels every touch still down.
    void cancelAll();

    /// Touch 0 down and up at `point`.
    void tap(Point point);
    /// Touch 0 down at `from`, `steps` moves along the line ending at `to` (at least one), up at `to`.
    void drag(Point from, Point to, int steps = 4);

    /// The root the touches go to, or nullptr once it is gone.
    std::shared_ptr<View> root() const { return root_.lock(); }

  private:
    struct Tracked;
    void deliver(Tracked& tracked, int phase);

    std::weak_ptr<View> root_;
    std::map<int, std::shared_ptr<Tracked>> touches_;
};

}  // namespace kyrel::platform
