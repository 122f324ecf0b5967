#pragma once
// The view tree: a View is a rectangle of the screen with a background, optional border and
// corners, and subviews; it takes touches and may draw itself. It is the node every capture
// screen is built from (LayoutLoader builds trees from named layouts), that the Renderer
// draws to an image and that the SDL2 Window shows.
//
//     auto root = std::make_shared<View>(Screen::main().bounds());
//     auto box = std::make_shared<View>(Rect{20, 40, 100, 60});
//     box->setBackgroundColor(Color::white());
//     box->layer().setCornerRadius(8);
//     root->addSubview(box);
//
// Geometry, appearance and z-order live in the view's Layer (see Layer.h); the view adds the
// tree of subviews, touches and gestures, drawing and layout. Views are always held by
// std::shared_ptr (create them with std::make_shared): a superview owns its subviews;
// `superview()` is a plain back-pointer cleared when the view leaves.
//
// Touches: a view takes no touch while it or an ancestor is hidden, has alpha below 0.01, or
// has user interaction disabled; the topmost view under the point that takes touches gets it
// (TouchInput.h delivers them). Labels and image views have user interaction off by default,
// so touches pass through them as on a phone.
//
// Threads: main thread only; every change is checked in debug builds (MainThread.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/platform/ui/Layer.h"

namespace kyrel::platform {

class GestureRecognizer;
class GraphicsContext;
class View;

/// How a view's image content fills its bounds (ImageView; plain views pass it to their layer).
enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

/// Which edges and sizes follow the superview when its size changes.
struct AutoresizingMask {
    bool flexibleLeftMargin = false;
    bool flexibleWidth = false;
    bool flexibleRightMargin = false;
    bool flexibleTopMargin = false;
    bool flexibleHeight = false;
    bool flexibleBottomMargin = false;
    bool none() const {
        return !(flexibleLeftMargin || flexibleWidth || flexibleRightMargin || flexibleTopMargin || flexibleHeight ||
                 flexibleBottomMargin);
    }
    bool operator==(const AutoresizingMask&) const = default;
};

enum class TouchPhase { began, moved, ended, cancelled };

/// One finger (or the mouse) on the screen. Locations are kept in the root view's coordinates
/// and converted on request.
struct Touch {
    int identifier = 0;
    TouchPhase phase = TouchPhase::began;
    Point rootLocation;
    Point previousRootLocation;
    /// The view that the touch went down on (the hit-test result), may be null.
    View* view = nullptr;

    /// Where the touch is, in `view`'s coordinates.
    Point location(const View& view) const;
    Point previousLocation(const View& view) const;
};

class View : public std::enable_shared_from_this<View> {
  public:
    explicit View(const Rect& frame = {});
    /// For subclasses whose layer is a ShapeLayer or another Layer subclass.
    View(const Rect& frame, std::shared_ptr<Layer> layer);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Layer& layer() { return *layer_; }
    const Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPointer() const { return layer_; }

    // ---- geometry (the layer's, with autoresizing of subviews) ----
    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center) { layer_->setPosition(center); }
    const AffineTransform& transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& transform) { layer_->setAffineTransform(transform); }
    const AutoresizingMask& autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(const AutoresizingMask& mask);

    // ---- appearance ----
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color) { layer_->setBackgroundColor(color); }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    /// Colour for template content (image views tint nothing else); absent: inherited look.
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color);
    ContentMode contentMode() const { return contentMode_; }
    virtual void setContentMode(ContentMode mode);

    // ---- identity ----
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }
    /// The first view in this subtree (depth first, this view included) with that identifier.
    std::shared_ptr<View> viewWithIdentifier(const std::string& identifier);

    // ---- tree ----
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    /// On top of the other subviews and of every free sublayer of this view's layer.
    void addSubview(const std::shared_ptr<View>& view);
    /// At position `index` among the subviews (clamped).
    void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
    void bringSubviewToFront(const View& view);
    void sendSubviewToBack(const View& view);
    /// Leaves the superview (nothing when there is none). Subclasses may override to tear down
    /// what the screen runs; they must call this base version, at once or later on the main queue.
    virtual void removeFromSuperview();
    bool isDescendant(const View& ancestor) const;
    /// The topmost ancestor (this view when it has no superview).
    View& root();
    const View& root() const;

    // ---- coordinates ----
    /// The transform from this view's coordinates to the root view's.
    AffineTransform transformToRoot() const;
    /// `point` in this view's coordinates, converted into `view`'s (nullptr: the root's).
    Point convert(Point point, const View* view) const;
    /// `point` in `view`'s coordinates (nullptr: the root's), converted into this view's.
    Point convertFrom(Point point, const View* view) const;

    // ---- touches ----
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    /// The deepest, topmost view of this subtree that takes a touch at `point` (this view's
    /// coordinates), or nullptr (rules in the file comment).
    virtual View* hitTest(Point point);
    virtual bool pointInside(Point point) const;
    /// Touch handlers; the base versions do nothing.
    virtual void touchesBegan(const std::vector<Touch>& touches);
    virtual void touchesMoved(const std::vector<Touch>& touches);
    virtual void touchesEnded(const std::vector<Touch>& touches);
    virtual void touchesCancelled(const std::vector<Touch>& touches);

    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }

    // ---- drawing and layout ----
    /// Views that draw themselves override this; it runs on the main thread before a render when
    /// the view needs display (first time, after setNeedsDisplay(), or when the scale changed),
    /// and the drawing is kept until then. `rect` is the bounds.
    virtual void draw(GraphicsContext& context, const Rect& rect);
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    bool drawsContent() const { return drawsContent_; }
    /// Runs layoutSubviews() on this subtree where a layout is pending.
    void layoutIfNeeded();
    void setNeedsLayout() { needsLayout_ = true; }
    virtual void layoutSubviews();

    /// Called after the view joined or left a superview.
    virtual void didMoveToSuperview();

    /// Renderer only: the cached result of draw() and the scale it was drawn at.
    struct DrawCache;
    std::shared_ptr<DrawCache>& drawCache() { return drawCache_; }
    void markDisplayed() { needsDisplay_ = false; }

  protected:
    /// Subclasses that override draw() call this in their constructor.
    void setDrawsContent(bool draws) { drawsContent_ = draws; }
    void checkThread(const char* what) const;

  private:
    void resizeSubviews(const Size& oldSize);
    void moveSubview(const View& view, bool toFront);
    void detach();

    std::shared_ptr<Layer> layer_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
    std::optional<Color> tintColor_;
    ContentMode contentMode_ = ContentMode::scaleToFill;
    AutoresizingMask autoresizingMask_;
    std::int64_t tag_ = 0;
    std::string accessibilityIdentifier_;
    bool userInteractionEnabled_ = true;
    bool drawsContent_ = false;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    std::shared_ptr<DrawCache> drawCache_;
};

}  // namespace kyrel::platform
