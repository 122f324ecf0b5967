#pragma once
// Draws a view and its subtree with Cairo: to an Image (and PNG through Image::pngData), or
// into a RenderSurface that the SDL2 window shows as is. Any view can be drawn, at any scale:
// the result covers the view's bounds (its own position and turn are not applied), so a
// test can look at one button or at a whole screen.
//
//     auto image = Renderer::render(*screenRoot, RenderOptions::atScale(2));
//     if (!image.ok()) log(image.error().describe());
//     auto png = image->pngData();
//
// What is drawn, per layer (bottom to top): background, contents image, a view's own drawing
// (draw(), cached until setNeedsDisplay()), a shape layer's fill and stroke, sublayers,
// border; opacity and animations are read at the shared Clock's now. Hidden layers and their
// subtrees are not drawn. A layer with bad geometry (non-finite or negative numbers, a transform
// that cannot be inverted), a bad colour or a bad path is skipped alone; the rest of the frame
// is drawn.
//
// Errors: a surface of zero pixels or wider or taller than kMaxSurfaceSide, or a bad scale,
// gives an error and draws nothing. Threads: main thread (it lays out and may call draw()).

#include <memory>
#include <optional>

#include "kyrel/base/Json.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Color.h"

namespace kyrel::platform {

class View;

struct RenderOptions {
    /// Pixels per point; 0 takes the main screen's scale.
    double scale = 0;
    /// Painted under the view; absent leaves uncovered pixels transparent.
    std::optional<Color> background;

    static RenderOptions atScale(double scale, std::optional<Color> background = std::nullopt) {
        RenderOptions options;
        options.scale = scale;
        options.background = background;
        return options;
    }
};

/// A premultiplied ARGB32 pixel buffer in native byte order (Cairo's own format, which an SDL
/// ARGB8888 texture takes as is). Copies share the buffer.
class RenderSurface {
  public:
    /// Fails for a side of zero pixels or above Renderer::kMaxSurfaceSide, or when memory runs out.
    static json::Result<RenderSurface> create(int width, int height);

    int width() const;
    int height() const;
    int stride() const;
    /// The pixels, stride() × height() bytes; valid while this surface (or a copy) lives.
    const unsigned char* data() const;
    /// The pixels as an Image (straight RGBA) with the given scale.
    Image toImage(double scale = 1) const;

    /// Renderer and window only: the Cairo surface (a cairo_surface_t*).
    void* native() const { return surface_.get(); }

  private:
    std::shared_ptr<void> surface_;
};

class Renderer {
  public:
    static constexpr int kMaxSurfaceSide = 16384;

    /// The view drawn into a new image of its bounds' size × scale (rounded up).
    static json::Result<Image> render(View& view, const RenderOptions& options = {});

    /// Draws the view into `surface` from its top-left corner at `options.scale`, after clearing
    /// it to the background (or transparent). Returns an error for a bad scale.
    static std::optional<json::Error> draw(View& view, RenderSurface& surface, const RenderOptions& options = {});

    /// The size in pixels that render() would make, or an error.
    static json::Result<std::pair<int, int>> pixelSize(const View& view, double scale);
};

}  // namespace kyrel::platform
