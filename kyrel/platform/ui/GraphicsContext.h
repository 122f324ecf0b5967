#pragma once
// The drawing surface a view's draw() paints on: paths, colours, images and text, in the
// view's own coordinates (points; the renderer has already applied the scale). It is a thin,
// checked layer over a Cairo context, which stays out of this header.
//
// A bad value (a non-finite or negative width, a colour outside 0...1, a path with a
// non-finite point) makes that one call draw nothing, so one wrong number cannot put the
// context into an error state for the rest of the frame.
//
// Threads: the thread that called draw() (the main thread); valid only during that call.

#include <string>

#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/BezierPath.h"
#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/Font.h"
#include "kyrel/platform/ui/Geometry.h"

using cairo_t = struct _cairo;

namespace kyrel::platform {

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

class GraphicsContext {
  public:
    /// Wraps `cr` without taking it; the caller keeps it alive while this object lives.
    explicit GraphicsContext(cairo_t* cr) : cr_(cr) {}

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);

    /// The current path: built with these, consumed by fillPath()/strokePath().
    void beginPath();
    void moveTo(Point p);
    void addLineTo(Point p);
    void closePath();
    void addPath(const BezierPath& path);
    void fillPath(FillRule rule = FillRule::nonZero);
    void strokePath();

    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    /// Makes `rect` fully transparent.
    void clearRect(const Rect& rect);

    void saveGState();
    void restoreGState();
    /// Intersects the clip with `path`.
    void clip(const BezierPath& path, FillRule rule = FillRule::nonZero);

    /// Draws `image` (its orientation applied) stretched into `rect`; nothing for an empty image.
    void drawImage(const Image& image, const Rect& rect);

    /// Draws `text` in `rect`, wrapped at spaces into at most `maxLines` lines (0: no limit) and
    /// centred vertically, like a label. Lines that do not fit are dropped, the last shown line
    /// keeps what fits.
    void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color,
                  TextAlignment alignment, int maxLines);

    cairo_t* native() const { return cr_; }

  private:
    bool pathOk_ = true;  // false once a bad element went into the current path
    Color fill_ = Color::black();
    Color stroke_ = Color::black();
    double lineWidth_ = 1;
    cairo_t* cr_;
};

}  // namespace kyrel::platform
