#pragma once
// The face oval over a camera preview: everything outside a 300 × 400 point oval centred on
// the screen bounds is dimmed, and the oval is outlined. The face screens lay it over their
// preview and turn the outline's colour (animated over a second) as the face moves.
//
// Threads: made and drawn on the main thread. changeColor() may be called from any thread (the
// screens call it from their frame queues); the animation starts on the main queue, and its
// callback runs there once, when that animation stops (finished, or replaced by a newer
// colour change). The view holds the callbacks; a view that goes away stops its animations,
// which still calls each pending callback once.

#include <functional>
#include <memory>
#include <optional>

#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/Layer.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel {

class OvalOverlayView : public platform::View {
  public:
    static constexpr double kOvalWidth = 300;
    static constexpr double kOvalHeight = 400;
    static constexpr double kLineWidth = 5;
    static constexpr double kColorAnimationSeconds = 1.0;

    /// Frame = `screenBounds`; clear background; accessibility identifier
    /// "takeASelfieOvalOverlayView".
    OvalOverlayView(platform::Color bgColor, platform::Color strokeColor, double bottomOuterViewHeight,
                    platform::Rect screenBounds);

    /// Animates the outline to `color`; `callback` runs once when this animation stops.
    void changeColor(platform::Color color, std::function<void()> callback);

    /// The oval's rectangle: 300 × 400 points centred on `screenBounds`.
    platform::Rect ovalRect() const;

    void draw(platform::GraphicsContext& context, const platform::Rect& rect) override;

    std::optional<platform::Rect> screenBounds;
    std::optional<platform::Color> bgColor;
    std::optional<platform::Color> strokeColor;
    const std::shared_ptr<platform::ShapeLayer> ovalLayer = std::make_shared<platform::ShapeLayer>();
    /// Kept for the screens; the view does not read it.
    double heightofbuttom = 0;
    /// The colour last asked for (main thread).
    platform::Color color{0, 1, 0, 1};

    /// The dimming layer (one, however often the view is drawn).
    const std::shared_ptr<platform::ShapeLayer>& dimmingLayer() const { return dimmingLayer_; }

  private:
    const std::shared_ptr<platform::ShapeLayer> dimmingLayer_ = std::make_shared<platform::ShapeLayer>();
};

}  // namespace kyrel
