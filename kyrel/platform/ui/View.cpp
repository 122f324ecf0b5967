/*
 * Implements a view tree on top of a layer tree. Each view owns a Layer and mirrors its subview
 * order into the layer's sublayers. Superview pointers are raw and are cleared by the destructor.
 * Coordinates are converted by composing each layer's bounds centre, transform and position up to
 * the root. Hit testing tries subviews from the last (front) to the first. A size change shares
 * the difference among autoresizing subviews and marks layout as needed; layoutIfNeeded later runs
 * layoutSubviews down the tree.
 */
#include "kyrel/platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "kyrel/platform/ui/GestureRecognizer.h"
#include "kyrel/platform/ui/MainThread.h"

namespace kyrel::platform {

namespace {

/// From a view's own coordinates into its superview's.
AffineTransform toSuperview(const Layer& layer) {
    // Moves the bounds centre to the origin, applies the layer transform, then moves to the
    // position. With bounds (0,0,100,60) at position (195,650) and an identity transform, the
    // local point (0,0) goes to (-50,-30) and then to (145,620).
    const Rect b = layer.bounds();
    const Point p = layer.position();
    return AffineTransform::translation(-b.midX(), -b.midY())
        .concat(layer.transform())
        .concat(AffineTransform::translation(p.x, p.y));
}

ContentsGravity gravityFor(ContentMode mode) {
    switch (mode) {
        case ContentMode::scaleToFill:
            return ContentsGravity::resize;
        case ContentMode::scaleAspectFit:
            return ContentsGravity::resizeAspect;
        case ContentMode::scaleAspectFill:
            return ContentsGravity::resizeAspectFill;
        case ContentMode::center:
            return ContentsGravity::center;
    }
    // Reached only for a value outside the listed modes.
    return ContentsGravity::resize;
}

/// Shares `delta` among the flexible parts of one axis, in proportion to their sizes.
void share(double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c) {
    // Example: a delta of 30 with a flexible left margin of 10 and right margin of 20, and a fixed
    // width. The total is 30, so left gains 10 and right gains 20. Negative parts weigh as zero.
    // If every flexible part is at most zero, the delta is split evenly by count.
    const int count = int(flexA) + int(flexB) + int(flexC);
    if (count == 0) return;
    const double total = (flexA ? std::max(a, 0.0) : 0) + (flexB ? std::max(b, 0.0) : 0) + (flexC ? std::max(c, 0.0) : 0);
    auto part = [&](bool flex, double value) {
        if (!flex) return 0.0;
        return total > 0 ? delta * std::max(value, 0.0) / total : delta / count;
    };
    // All three parts are computed before any value changes, so each uses the same total.
    const double da = part(flexA, a), db = part(flexB, b), dc = part(flexC, c);
    a += da;
    b += db;
    c += dc;
}

}  // namespace

Point Touch::location(const View& v) const {
    // rootLocation is in root coordinates, which convertFrom takes as a null view.
    return v.convertFrom(rootLocation, nullptr);
}

Point Touch::previousLocation(const View& v) const {
    return v.convertFrom(previousRootLocation, nullptr);
}

View::View(const Rect& frame) : View(frame, nullptr) {}

View::View(const Rect& frame, std::shared_ptr<Layer> layer)
    : layer_(layer ? std::move(layer) : std::make_shared<Layer>()) {
    // The layer gets a back pointer to its view, which the destructor clears.
    layer_->view_ = this;
    layer_->setFrame(frame);
}

View::~View() {
    // Subviews and recognisers may outlive this view through other owners, so their pointers back
    // to it are cleared.
    for (auto& subview : subviews_) subview->superview_ = nullptr;
    for (auto& gesture : gestures_) gesture->view_ = nullptr;
    layer_->view_ = nullptr;
}

void View::checkThread(const char* what) const {
    checkUiThread(what);
}

void View::setFrame(const Rect& frame) {
    const Size old = bounds().size;
    layer_->setFrame(frame);
    // Only a size change, not a move, triggers autoresizing, layout and, for views that draw
    // content, a redraw.
    if (!(bounds().size == old)) {
        resizeSubviews(old);
        needsLayout_ = true;
        needsDisplay_ = needsDisplay_ || drawsContent_;
    }
}

void View::setBounds(const Rect& bounds) {
    const Size old = this->bounds().size;
    layer_->setBounds(bounds);
    if (!(bounds.size == old)) {
        resizeSubviews(old);
        needsLayout_ = true;
        needsDisplay_ = needsDisplay_ || drawsContent_;
    }
}

void View::setAutoresizingMask(const AutoresizingMask& mask) {
    checkThread("View::setAutoresizingMask");
    autoresizingMask_ = mask;
}

void View::resizeSubviews(const Size& oldSize) {
    const Size now = bounds().size;
    // An invalid old or new size skips autoresizing entirely.
    if (!oldSize.isValid() || !now.isValid()) return;
    for (auto& sub : subviews_) {
        const auto& m = sub->autoresizingMask_;
        if (m.none()) continue;
        Rect f = sub->frame();
        // Margins are measured against the old size. For example, a frame ending at maxX 145 in an
        // old width of 390 has a right margin of 245.
        double left = f.x(), width = f.width(), right = oldSize.width - f.maxX();
        double top = f.y(), height = f.height(), bottom = oldSize.height - f.maxY();
        share(now.width - oldSize.width, m.flexibleLeftMargin, left, m.flexibleWidth, width, m.flexibleRightMargin,
              right);
        share(now.height - oldSize.height, m.flexibleTopMargin, top, m.flexibleHeight, height,
              m.flexibleBottomMargin, bottom);
        // A negative width or height is clamped to zero; the margins are not clamped.
        sub->setFrame({left, top, std::max(width, 0.0), std::max(height, 0.0)});
    }
}

void View::setTintColor(std::optional<Color> color) {
    checkThread("View::setTintColor");
    tintColor_ = color;
    if (drawsContent_) needsDisplay_ = true;
}

void View::setContentMode(ContentMode mode) {
    checkThread("View::setContentMode");
    contentMode_ = mode;
    layer_->setContentsGravity(gravityFor(mode));
}

std::shared_ptr<View> View::viewWithIdentifier(const std::string& identifier) {
    // Depth-first search: this view first, then each subview's subtree in order. weak_from_this()
    // yields nullptr for a view not owned by a shared_ptr.
    if (accessibilityIdentifier_ == identifier) return weak_from_this().lock();
    for (auto& sub : subviews_) {
        if (auto found = sub->viewWithIdentifier(identifier)) return found;
    }
    return nullptr;
}

// ---- tree ----------------------------------------------------------------------------------

void View::detach() {
    // Unlike removeFromSuperview, this takes no thread check and sends no didMoveToSuperview.
    // keepAlive holds the view until the function returns, so erasing it from its siblings cannot
    // destroy it here.
    if (!superview_) return;
    auto& siblings = superview_->subviews_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
    auto keepAlive = it != siblings.end() ? *it : nullptr;
    if (it != siblings.end()) siblings.erase(it);
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
    checkThread("View::insertSubview");
    if (!view || view.get() == this) return;
    // Refuses to insert this view or any of its ancestors, since either would make a cycle.
    for (const View* up = this; up; up = up->superview_) {
        if (up == view.get()) return;  // would make a cycle
    }
    // The reference may point into the old superview's list, so it is copied before detach erases
    // that entry.
    auto keepAlive = view;
    const bool moved = view->superview_ != nullptr;
    view->detach();
    // Clamps the index to the end. The layer goes below the layer now at that index, so sublayer
    // order matches subview order.
    index = std::min(index, subviews_.size());
    if (index < subviews_.size()) {
        layer_->insertSublayerBelow(view->layer_, subviews_[index]->layer_.get());
    } else {
        layer_->addSublayer(view->layer_);
    }
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
    (void)moved;
    // Runs only after superview_ points to this view.
    view->didMoveToSuperview();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    checkThread("View::addSubview");
    if (!view) return;
    // Adding a view that is already a subview moves it to the front instead of inserting it twice.
    if (view->superview_ == this) {
        bringSubviewToFront(*view);
        return;
    }
    insertSubview(view, subviews_.size());
}

void View::moveSubview(const View& view, bool toFront) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == &view; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(toFront ? subviews_.end() : subviews_.begin(), keep);
    // Moves the layer to the same end of the sublayer list as the view.
    layer_->insertSublayer(keep->layer_, toFront ? layer_->sublayers().size() : 0);
}

void View::bringSubviewToFront(const View& view) {
    checkThread("View::bringSubviewToFront");
    moveSubview(view, true);
}

void View::sendSubviewToBack(const View& view) {
    checkThread("View::sendSubviewToBack");
    moveSubview(view, false);
}

void View::removeFromSuperview() {
    checkThread("View::removeFromSuperview");
    if (!superview_) return;
    // shared_from_this is valid here because a view with a superview is held in its superview's
    // list by shared_ptr.
    auto keepAlive = shared_from_this();
    detach();
    didMoveToSuperview();
}

bool View::isDescendant(const View& ancestor) const {
    // A view counts as its own descendant.
    for (const View* v = this; v; v = v->superview_) {
        if (v == &ancestor) return true;
    }
    return false;
}

View& View::root() {
    View* v = this;
    while (v->superview_) v = v->superview_;
    return *v;
}

const View& View::root() const {
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return *v;
}

void View::didMoveToSuperview() {}

// ---- coordinates ---------------------------------------------------------------------------

AffineTransform View::transformToRoot() const {
    AffineTransform t;
    // Composes the transforms from this view outward. The loop stops at the root, so the root's
    // own layer transform is never applied.
    for (const View* v = this; v->superview_; v = v->superview_) t = t.concat(toSuperview(*v->layer_));
    return t;
}

Point View::convert(Point point, const View* view) const {
    const Point inRoot = transformToRoot().apply(point);
    // Both directions go through root coordinates; a null view means the root itself.
    return view ? view->transformToRoot().inverted().apply(inRoot) : inRoot;
}

Point View::convertFrom(Point point, const View* view) const {
    const Point inRoot = view ? view->transformToRoot().apply(point) : point;
    return transformToRoot().inverted().apply(inRoot);
}

// ---- touches -------------------------------------------------------------------------------

bool View::pointInside(Point point) const {
    return bounds().contains(point);
}

View* View::hitTest(Point point) {
    // A hidden view, one with alpha below 0.01 (NaN included), or one with interaction turned off
    // takes no touches and hides its whole subtree from hit testing.
    if (isHidden() || !(alpha() >= 0.01) || !userInteractionEnabled_) return nullptr;
    // The point is in this view's bounds coordinates. A point outside them is refused even if a
    // subview extends there.
    if (!frame().isValid() || !pointInside(point)) return nullptr;
    // From the front-most subview back, with the point converted into each subview's coordinates
    // through the inverse of its toSuperview.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View& sub = **it;
        const Point local = toSuperview(*sub.layer_).inverted().apply(point);
        if (View* hit = sub.hitTest(local)) return hit;
    }
    // No subview took the point, so this view does.
    return this;
}

void View::touchesBegan(const std::vector<Touch>&) {}
void View::touchesMoved(const std::vector<Touch>&) {}
void View::touchesEnded(const std::vector<Touch>&) {}
void View::touchesCancelled(const std::vector<Touch>&) {}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    checkThread("View::addGestureRecognizer");
    if (!recognizer) return;
    // A recogniser attached elsewhere is first removed from that view. Adding it twice to the same
    // view is ignored.
    if (recognizer->view_ && recognizer->view_ != this) recognizer->view_->removeGestureRecognizer(*recognizer);
    if (std::find(gestures_.begin(), gestures_.end(), recognizer) != gestures_.end()) return;
    gestures_.push_back(recognizer);
    recognizer->view_ = this;
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    checkThread("View::removeGestureRecognizer");
    auto it = std::find_if(gestures_.begin(), gestures_.end(), [&](const auto& g) { return g.get() == &recognizer; });
    if (it == gestures_.end()) return;
    (*it)->view_ = nullptr;
    gestures_.erase(it);
}

// ---- drawing and layout --------------------------------------------------------------------

void View::draw(GraphicsContext&, const Rect&) {}

void View::setNeedsDisplay() {
    checkThread("View::setNeedsDisplay");
    needsDisplay_ = true;
    layer_->touch();
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    // Iterates a copy because layoutSubviews may change the list.
    auto subviews = subviews_;  // layoutSubviews may change the list
    // Every subview is visited even when this view needed no layout itself.
    for (auto& sub : subviews) sub->layoutIfNeeded();
}

void View::layoutSubviews() {}

}  // namespace kyrel::platform
