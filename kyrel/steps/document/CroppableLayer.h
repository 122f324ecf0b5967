#pragma once
// The corner crop overlay of the document capture screen: `CroppableLayer`, a transparent view
// owning four round handles joined by an outline, and `CapturedImageView`, the image view that
// shows the captured page, carries the overlay and turns one-finger drags into handle moves.
// The screen reads the handles' frame origins as the corners of the crop. All coordinates are
// points of the image view.
//
// Threads: main thread only (gesture and drawing callbacks).
#include <memory>
#include <vector>

#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel {

class CroppableLayer : public platform::View {
  public:
    explicit CroppableLayer(const platform::Rect& frame = {});

    /// The handle being dragged (none between drags or when a drag grabbed nothing).
    std::shared_ptr<platform::View> activePoint;
    double pointSize = 15;
    platform::Color pointcolour;
    platform::Color linecolour = platform::Color::white();
    /// The handles in index order: top left, top right, bottom right, bottom left.
    std::vector<std::shared_ptr<platform::View>> point;

    /// Adds four handles at their start places; the argument is not used.
    void addPoints(std::int64_t points);
    static double distanceBetween(platform::Point first, platform::Point last);
    /// Picks the handle whose reach (its frame grown by 20 points) holds `location` and whose
    /// top-left corner is nearest; the lower index wins a tie.
    void findPointAtLocation(platform::Point location);
    /// Centres the active handle on `locationPoint`, clamped into the layer.
    void moveActivePointToLocation(platform::Point locationPoint);
    void draw(platform::GraphicsContext& context, const platform::Rect& rect) override;
};

class CapturedImageView : public platform::ImageView {
  public:
    explicit CapturedImageView(const platform::Rect& frame = {});
    const std::shared_ptr<CroppableLayer> cropView = std::make_shared<CroppableLayer>();
    /// Lays the overlay over the view and attaches the one-finger drag; call once.
    void commonInit();
    /// The drag handler.
    void myviewTappedd(platform::GestureRecognizer& gesture);
};

}  // namespace kyrel
