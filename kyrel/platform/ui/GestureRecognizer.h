#pragma once
// Gesture recognisers: a tap and a one-or-more-finger pan. A recogniser is attached to a view
// (View::addGestureRecognizer) and sees every touch that goes down on that view or inside it;
// TouchInput.h feeds them. When a recogniser recognises (a tap on lift, a pan on the first
// movement) the touch is cancelled for the view under it (touchesCancelled) unless
// `cancelsTouchesInView` is false.
//
// Actions run synchronously on the main thread, inside the TouchInput call that caused them.
// A recogniser owns its actions; it refers to its view by a plain pointer that the view
// clears when it goes.

#include <functional>
#include <map>
#include <vector>

#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

enum class GestureState { possible, began, changed, ended, cancelled, failed };

class GestureRecognizer {
  public:
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(Action action = {});
    virtual ~GestureRecognizer() = default;
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    void addTarget(Action action);
    GestureState state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
    /// Where the gesture is, in `view`'s coordinates (nullptr: the root's): the centroid of the
    /// touches it follows (for a pan's began: where the touch went down).
    Point location(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // ---- fed by TouchInput ----
    virtual void touchesBegan(const std::vector<Touch>& touches);
    virtual void touchesMoved(const std::vector<Touch>& touches);
    virtual void touchesEnded(const std::vector<Touch>& touches);
    virtual void touchesCancelled(const std::vector<Touch>& touches);
    /// True once it has recognised during the current touch sequence.
    bool hasRecognized() const { return recognized_; }
    /// Back to `possible` once every touch it followed has ended.
    void resetIfIdle();

  protected:
    /// Sets the state and runs the actions for began, changed, ended (recognised) and cancelled.
    void setState(GestureState state);
    Point centroid() const;
    std::map<int, Point> touches_;  ///< root coordinates of the followed touches, by identifier
    Point locationOverride_;
    bool useLocationOverride_ = false;

  private:
    friend class View;
    View* view_ = nullptr;
    std::vector<Action> actions_;
    GestureState state_ = GestureState::possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool recognized_ = false;
};

/// One finger down and up again within 10 points of where it went down.
class TapGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

  private:
    Point start_;
};

/// A drag: began on the first movement (located where the touch went down), then changed with
/// each movement, ended on lift (cancelled when the touch is cancelled). Touches beyond
/// `maximumNumberOfTouches` are ignored.
class PanGestureRecognizer : public GestureRecognizer {
  public:
    using GestureRecognizer::GestureRecognizer;
    std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(std::size_t count) { maximumTouches_ = count; }
    /// How far the gesture moved since it began, in `view`'s coordinates (nullptr: the root's).
    Point translation(const View* view) const;
    /// Makes the current position count as `translation` (in `view`'s coordinates).
    void setTranslation(Point translation, const View* view);

    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

  private:
    std::size_t maximumTouches_ = static_cast<std::size_t>(-1);
    Point start_;    ///< root coordinates of the reference point of translation()
    Point current_;  ///< root coordinates of the gesture now (kept after it ended)
};

}  // namespace kyrel::platform
