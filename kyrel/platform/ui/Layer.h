#pragma once
// Layers: the drawn part of the view tree. Every View owns one Layer; code may also add
// free layers of its own to a view's layer (the camera preview draws its frames as the
// `contents` image of one, a dimming mask is a ShapeLayer). The Renderer draws a layer as,
// bottom to top: background (rounded by cornerRadius), contents image, its sublayers in
// order (views' layers among them), border. Free sublayers and subviews share one z-order:
// the order of `sublayers()`.
//
// Geometry is the phone's: `bounds` (size, origin normally 0) placed with its centre at
// `position` in the superlayer, turned by `transform` about that centre; `frame` is the box
// around the result. Setting `frame` on a turned layer keeps the turn and fits the turned
// bounds into the box (a quarter turn swaps width and height).
//
// Animations (BasicAnimation) change colours and opacity over time on the shared Clock
// (a ManualClock in tests) and report their stop once, on the main queue.
//
// Threads: main thread only (checked in debug builds, see MainThread.h). Ownership: a layer
// owns its sublayers (shared_ptr); `superlayer()` and `view()` are plain back-pointers that the
// owner clears before it goes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyrel/platform/dispatch/Clock.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/BezierPath.h"
#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

class View;
class Timer;

/// How `contents` fills the bounds.
enum class ContentsGravity {
    resize,            ///< stretched to the bounds
    resizeAspect,      ///< whole image, aspect kept, centred (bars left clear)
    resizeAspectFill,  ///< bounds covered, aspect kept, centred, overflow cut off
    center,            ///< natural size (points), centred
};

/// A colour or a number: what an animation moves between.
using AnimationValue = std::variant<Color, double>;

/// An animation of one property from a value to a value, linear in time.
struct BasicAnimation {
    /// "backgroundColor", "borderColor", "opacity", or on a ShapeLayer "strokeColor", "fillColor".
    std::string keyPath;
    /// Absent: starts from the value shown when the animation is added.
    std::optional<AnimationValue> fromValue;
    AnimationValue toValue = 0.0;
    /// Seconds; a negative or non-finite duration counts as 0.
    double duration = 0.25;
    /// Keep showing `toValue` after the end (only matters when not removed on completion).
    bool fillForwards = false;
    bool removedOnCompletion = true;
    /// Called once per animation, on the main queue (never inside addAnimation): finished true when
    /// it ran its course; false when it was replaced under its key, removed, or its layer went away.
    std::function<void(bool finished)> onStop;
};

class Layer : public std::enable_shared_from_this<Layer> {
  public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // ---- geometry ----
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position);
    const AffineTransform& transform() const { return transform_; }
    void setAffineTransform(const AffineTransform& transform);

    // ---- appearance ----
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& color);
    /// Clip contents and sublayers to the (rounded) bounds.
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    const std::optional<Image>& contents() const { return contents_; }
    void setContents(std::optional<Image> image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity gravity);

    // ---- tree ----
    Layer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    /// On top of the others. A layer that has a superlayer leaves it first.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    /// At `index` (clamped to the number of sublayers).
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    /// Directly above (below) `sibling`; on top (at the bottom) when `sibling` is not a sublayer.
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void removeFromSuperlayer();
    /// The view this layer belongs to, or nullptr for a free layer.
    View* view() const { return view_; }

    // ---- animations ----
    /// Adds `animation` under `key`, replacing (and stopping with finished false) one already there.
    void addAnimation(BasicAnimation animation, const std::string& key);
    /// Stops the animation with finished false; nothing when there is none.
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    bool hasAnimation(const std::string& key) const { return animations_.count(key) != 0; }
    std::vector<std::string> animationKeys() const;
    /// True while an animation has not yet run its course.
    bool hasRunningAnimations() const;

    /// The value of `keyPath` as shown at `now`: the model value unless an animation drives it.
    AnimationValue presentationValue(const std::string& keyPath, Clock::TimePoint now) const;
    /// The presented colour (nullopt when neither model nor animation give one) and opacity.
    std::optional<Color> presentationColor(const std::string& keyPath, Clock::TimePoint now) const;
    double presentationOpacity(Clock::TimePoint now) const;

    /// Exposed for tests: when anything about the layer changed last (a counter, not a time).
    std::uint64_t changeCount() const { return changes_; }
    /// Renderer only: the contents converted for drawing, dropped whenever the contents change.
    std::shared_ptr<void>& contentsCache() const { return contentsCache_; }

  protected:
    /// The model value of an animatable property; subclasses add their own keys.
    virtual std::optional<AnimationValue> modelValue(const std::string& keyPath) const;
    void checkThread(const char* what) const;
    void touch() { ++changes_; }

  private:
    friend class View;
    struct RunningAnimation;

    void detachFromSuperlayer();
    void stopAnimation(std::map<std::string, std::shared_ptr<RunningAnimation>>::iterator it, bool finished);

    Rect bounds_;
    Point position_;
    AffineTransform transform_;
    bool hidden_ = false;
    double opacity_ = 1;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    bool masksToBounds_ = false;
    std::optional<Image> contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::resize;
    Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    View* view_ = nullptr;
    std::map<std::string, std::shared_ptr<RunningAnimation>> animations_;
    std::uint64_t changes_ = 0;
    mutable std::shared_ptr<void> contentsCache_;
};

/// A layer that fills and strokes a path (in its own coordinates).
class ShapeLayer : public Layer {
  public:
    const BezierPath& path() const { return path_; }
    void setPath(BezierPath path);
    /// Absent: no fill. Default black, as on a phone.
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color);
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule rule);
    /// Absent: no stroke (the default).
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

  protected:
    std::optional<AnimationValue> modelValue(const std::string& keyPath) const override;

  private:
    BezierPath path_;
    std::optional<Color> fillColor_ = Color::black();
    FillRule fillRule_ = FillRule::nonZero;
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
};

}  // namespace kyrel::platform
