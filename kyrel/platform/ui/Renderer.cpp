#include "kyrel/platform/ui/Renderer.h"

#include <cmath>

#include "kyrel/platform/ui/CairoImage.h"
#include "kyrel/platform/ui/GraphicsContext.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

/// The drawing of a view that draws itself, kept between renders.
struct View::DrawCache {
    CairoSurface surface;
    double scale = 0;
    Size size;
};

namespace {

cairo_surface_t* asSurface(const std::shared_ptr<void>& p) {
    return static_cast<cairo_surface_t*>(p.get());
}

json::Error error(std::string message) {
    return json::Error{std::move(message), {}};
}

bool validScale(double scale) {
    return std::isfinite(scale) && scale > 0 && scale <= 64;
}

/// ceil() that forgives the rounding noise of size × scale.
/// Saturates far beyond any surface limit, so a huge frame cannot overflow the conversion.
int pixels(double points, double scale) {
    const double v = std::ceil(points * scale - 1e-6);
    if (!(v < 1e9)) return 1000000000;
    if (!(v > 0)) return 0;
    return static_cast<int>(v);
}

void setSource(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

bool visibleColor(const std::optional<Color>& c) {
    return c && c->isValid() && c->alpha > 0;
}

bool finiteNonNegative(double v) {
    return std::isfinite(v) && v >= 0;
}

/// The rectangle `content` of natural size `natural` takes in `bounds` under `gravity`.
Rect placeContents(const Rect& bounds, const Image& image, ContentsGravity gravity) {
    const ImageSize natural = image.size();
    if (!(natural.width > 0) || !(natural.height > 0)) return {};
    switch (gravity) {
        case ContentsGravity::resize:
            return bounds;
        case ContentsGravity::resizeAspect:
        case ContentsGravity::resizeAspectFill: {
            const double sx = bounds.width() / natural.width, sy = bounds.height() / natural.height;
            const double s = gravity == ContentsGravity::resizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            const double w = natural.width * s, h = natural.height * s;
            return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
        }
        case ContentsGravity::center:
            return {bounds.midX() - natural.width / 2, bounds.midY() - natural.height / 2, natural.width,
                    natural.height};
    }
    return bounds;
}

Rect intersect(const Rect& a, const Rect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

/// A view's own drawing is kept as pixels; a view larger than this (a 4096-pixel square), or
/// than four times the surface it is drawn for, is left undrawn rather than let bad frames
/// claim gigabytes.
constexpr std::int64_t kMaxDrawnPixels = 4096LL * 4096;

/// Brings the drawings of views that draw themselves up to date (may run their draw()).
void prepare(View& view, double scale, std::int64_t maxPixels) {
    if (view.isHidden()) return;  // drawn once it is shown
    if (view.drawsContent()) {
        auto& cache = view.drawCache();
        const Rect bounds = view.bounds();
        const bool stale = view.needsDisplay() || !cache || cache->scale != scale || !(cache->size == bounds.size);
        if (stale) {
            cache.reset();
            const int w = bounds.isValid() ? pixels(bounds.width(), scale) : 0;
            const int h = bounds.isValid() ? pixels(bounds.height(), scale) : 0;
            if (w > 0 && h > 0 && std::int64_t{w} * h <= maxPixels) {
                CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
                if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
                    cairo_t* cr = cairo_create(surface.get());
                    cairo_scale(cr, scale, scale);
                    cairo_translate(cr, -bounds.x(), -bounds.y());
                    GraphicsContext context(cr);
                    view.draw(context, bounds);
                    cairo_destroy(cr);
                    cache = std::make_shared<View::DrawCache>(View::DrawCache{surface, scale, bounds.size});
                }
            }
            view.markDisplayed();
        }
    }
    auto subviews = view.subviews();  // draw() may change the tree
    for (auto& sub : subviews) prepare(*sub, scale, maxPixels);
}

void drawLayer(cairo_t* cr, const Layer& layer, Clock::TimePoint now, bool applyGeometry, bool backgroundDone = false);

void drawLayerBody(cairo_t* cr, const Layer& layer, Clock::TimePoint now, bool backgroundDone) {
    const Rect bounds = layer.bounds();
    const double radius = finiteNonNegative(layer.cornerRadius()) ? layer.cornerRadius() : 0;
    const BezierPath shape = BezierPath::roundedRect(bounds, radius);

    if (auto background = layer.presentationColor("backgroundColor", now); !backgroundDone && visibleColor(background)) {
        cairo_new_path(cr);
        appendPath(cr, shape);
        setSource(cr, *background);
        cairo_fill(cr);
    }

    cairo_save(cr);
    if (layer.masksToBounds()) {
        cairo_new_path(cr);
        appendPath(cr, shape);
        cairo_clip(cr);
    }

    if (const auto& contents = layer.contents(); contents && !contents->empty()) {
        auto& cache = layer.contentsCache();
        if (!cache) cache = toCairoSurface(*contents);
        const Rect dest = placeContents(bounds, *contents, layer.contentsGravity());
        const Rect fill = layer.contentsGravity() == ContentsGravity::resizeAspectFill ? intersect(dest, bounds) : dest;
        paintImage(cr, static_cast<cairo_surface_t*>(cache.get()), *contents, dest, fill);
    }

    if (View* view = layer.view(); view && view->drawsContent()) {
        if (auto& cache = view->drawCache(); cache && cache->surface) {
            cairo_save(cr);
            cairo_translate(cr, bounds.x(), bounds.y());
            cairo_scale(cr, 1 / cache->scale, 1 / cache->scale);
            cairo_set_source_surface(cr, cache->surface.get(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }

    if (const auto* shapeLayer = dynamic_cast<const ShapeLayer*>(&layer); shapeLayer && shapeLayer->path().isValid()) {
        const auto fill = shapeLayer->presentationColor("fillColor", now);
        if (shapeLayer->fillColor() || shapeLayer->hasAnimation("fillColor")) {
            if (visibleColor(fill)) {
                cairo_new_path(cr);
                appendPath(cr, shapeLayer->path());
                cairo_set_fill_rule(cr, shapeLayer->fillRule() == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                                    : CAIRO_FILL_RULE_WINDING);
                setSource(cr, *fill);
                cairo_fill(cr);
            }
        }
        const auto stroke = shapeLayer->presentationColor("strokeColor", now);
        const double width = shapeLayer->lineWidth();
        if (visibleColor(stroke) && std::isfinite(width) && width > 0) {
            cairo_new_path(cr);
            appendPath(cr, shapeLayer->path());
            cairo_set_line_width(cr, width);
            setSource(cr, *stroke);
            cairo_stroke(cr);
        }
    }

    const auto sublayers = layer.sublayers();
    for (const auto& sublayer : sublayers) drawLayer(cr, *sublayer, now, true);
    cairo_restore(cr);

    const double borderWidth = layer.borderWidth();
    if (finiteNonNegative(borderWidth) && borderWidth > 0) {
        if (auto border = layer.presentationColor("borderColor", now); visibleColor(border)) {
            // Drawn inside the bounds, over the sublayers, as on a phone.
            const Rect inner = bounds.insetBy(borderWidth / 2, borderWidth / 2);
            if (inner.width() >= 0 && inner.height() >= 0) {
                cairo_new_path(cr);
                appendPath(cr, BezierPath::roundedRect(inner, std::max(radius - borderWidth / 2, 0.0)));
                cairo_set_line_width(cr, borderWidth);
                setSource(cr, *border);
                cairo_stroke(cr);
            }
        }
    }
}

bool geometryOk(const Layer& layer) {
    const AffineTransform& t = layer.transform();
    return layer.bounds().isValid() && layer.position().isFinite() && t.isFinite() &&
           std::abs(t.determinant()) > 1e-12 && finiteNonNegative(layer.cornerRadius()) &&
           finiteNonNegative(layer.borderWidth());
}

void drawLayer(cairo_t* cr, const Layer& layer, Clock::TimePoint now, bool applyGeometry, bool backgroundDone) {
    if (layer.isHidden() || !geometryOk(layer)) return;
    double opacity = layer.presentationOpacity(now);
    if (!std::isfinite(opacity) || opacity <= 0) return;
    opacity = std::min(opacity, 1.0);

    cairo_save(cr);
    if (applyGeometry) {
        const Rect b = layer.bounds();
        const AffineTransform& t = layer.transform();
        cairo_translate(cr, layer.position().x, layer.position().y);
        cairo_matrix_t m;
        cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
        cairo_transform(cr, &m);
        cairo_translate(cr, -b.midX(), -b.midY());
    } else {
        cairo_translate(cr, -layer.bounds().x(), -layer.bounds().y());
    }
    const bool group = opacity < 1;
    if (group) cairo_push_group(cr);
    drawLayerBody(cr, layer, now, backgroundDone);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

}  // namespace

// ---- RenderSurface -------------------------------------------------------------------------

json::Result<RenderSurface> RenderSurface::create(int width, int height) {
    if (width <= 0 || height <= 0) return error("render surface has no pixels");
    if (width > Renderer::kMaxSurfaceSide || height > Renderer::kMaxSurfaceSide)
        return error("render surface is larger than 16384 pixels on a side");
    cairo_surface_t* raw = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(raw) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(raw);
        return error("render surface could not be made");
    }
    RenderSurface surface;
    surface.surface_ = std::shared_ptr<void>(raw, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); });
    return surface;
}

int RenderSurface::width() const {
    return surface_ ? cairo_image_surface_get_width(asSurface(surface_)) : 0;
}

int RenderSurface::height() const {
    return surface_ ? cairo_image_surface_get_height(asSurface(surface_)) : 0;
}

int RenderSurface::stride() const {
    return surface_ ? cairo_image_surface_get_stride(asSurface(surface_)) : 0;
}

const unsigned char* RenderSurface::data() const {
    if (!surface_) return nullptr;
    cairo_surface_flush(asSurface(surface_));
    return cairo_image_surface_get_data(asSurface(surface_));
}

Image RenderSurface::toImage(double scale) const {
    return platform::toImage(asSurface(surface_), validScale(scale) ? scale : 1);
}

// ---- Renderer ------------------------------------------------------------------------------

json::Result<std::pair<int, int>> Renderer::pixelSize(const View& view, double scale) {
    if (!validScale(scale)) return error("render scale must be a positive number");
    const Rect bounds = view.bounds();
    if (!bounds.isValid()) return error("view bounds are not finite");
    const double w = bounds.width() * scale, h = bounds.height() * scale;
    if (w > kMaxSurfaceSide + 0.5 || h > kMaxSurfaceSide + 0.5)
        return error("render surface is larger than 16384 pixels on a side");
    const int pw = pixels(bounds.width(), scale), ph = pixels(bounds.height(), scale);
    if (pw <= 0 || ph <= 0) return error("render surface has no pixels");
    return std::pair{pw, ph};
}

std::optional<json::Error> Renderer::draw(View& view, RenderSurface& surface, const RenderOptions& options) {
    const double scale = options.scale == 0 ? Screen::main().scale() : options.scale;
    if (!validScale(scale)) return error("render scale must be a positive number");
    if (!surface.native()) return error("render surface is empty");
    view.layoutIfNeeded();
    prepare(view, scale, std::min(kMaxDrawnPixels, 4 * std::int64_t{surface.width()} * surface.height()));
    const auto now = Clock::shared().now();
    cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(surface.native()));
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // A root whose own opaque background covers the surface paints it as the clearing fill: one
    // full-surface pass instead of two.
    const Layer& root = view.layer();
    const auto rootBackground = root.presentationColor("backgroundColor", now);
    const auto size = pixelSize(view, scale);
    const bool rootCovers = size.ok() && size->first == surface.width() && size->second == surface.height() &&
                            !root.isHidden() && geometryOk(root) && root.presentationOpacity(now) >= 1 &&
                            root.cornerRadius() == 0 && rootBackground && rootBackground->isValid() &&
                            rootBackground->alpha >= 1;
    if (rootCovers) {
        setSource(cr, *rootBackground);
    } else if (options.background && options.background->isValid()) {
        setSource(cr, *options.background);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    drawLayer(cr, root, now, false, rootCovers);
    cairo_destroy(cr);
    cairo_surface_flush(static_cast<cairo_surface_t*>(surface.native()));
    return std::nullopt;
}

json::Result<Image> Renderer::render(View& view, const RenderOptions& options) {
    const double scale = options.scale == 0 ? Screen::main().scale() : options.scale;
    auto size = pixelSize(view, scale);
    if (!size.ok()) return size.error();
    auto surface = RenderSurface::create(size->first, size->second);
    if (!surface.ok()) return surface.error();
    if (auto failed = draw(view, *surface, options)) return *failed;
    return surface->toImage(scale);
}

}  // namespace kyrel::platform
