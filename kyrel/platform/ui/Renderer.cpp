#include "kyrel/platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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

/// A layer's contents as kept between renders: the image's pixels for Cairo and, for an image
/// that reaches the surface turned or flipped a quarter at a time (an icon set upright on a
/// portrait screen), the image as last drawn, in device pixels. pixman copies a turned image
/// pixel by pixel through its general path, many times the cost of a straight copy, so such an
/// image drawn a second time in the same place is copied from its drawing from then on. Filtered
/// (scaled) images are always drawn afresh: drawn at another origin, the filter's weights could
/// round differently. A camera frame is replaced before it is drawn twice and never pays for this.
struct ContentsCache {
    CairoSurface source;
    cairo_matrix_t device{};  // user to device space when last drawn
    Rect dest, fill;
    bool drawnOnce = false;
    CairoSurface drawn;  // premultiplied ARGB32, device pixels from (drawnX, drawnY)
    int drawnX = 0, drawnY = 0;
};

/// Drawings of contents are kept up to this many pixels (a 1024-pixel square).
constexpr std::int64_t kMaxKeptContentsPixels = 1024LL * 1024;

bool turnsOrFlips(const cairo_matrix_t& m) {
    return std::abs(m.xy) > 1e-9 || std::abs(m.yx) > 1e-9 || m.xx < 0 || m.yy < 0;
}

bool sameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b) {
    return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
}

/// `fill` painted with the image into a new surface of the device pixels it touches.
void keepDrawing(cairo_t* cr, ContentsCache& cache, const Image& image) {
    double x0 = cache.fill.minX(), y0 = cache.fill.minY(), x1 = cache.fill.maxX(), y1 = cache.fill.maxY();
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    double x2 = cache.fill.minX(), y2 = cache.fill.maxY(), x3 = cache.fill.maxX(), y3 = cache.fill.minY();
    cairo_user_to_device(cr, &x2, &y2);
    cairo_user_to_device(cr, &x3, &y3);
    const double left = std::floor(std::min({x0, x1, x2, x3})), top = std::floor(std::min({y0, y1, y2, y3}));
    const double right = std::ceil(std::max({x0, x1, x2, x3})), bottom = std::ceil(std::max({y0, y1, y2, y3}));
    if (!(right - left >= 1 && bottom - top >= 1 && (right - left) * (bottom - top) <= kMaxKeptContentsPixels) ||
        !(std::abs(left) < 1e6 && std::abs(top) < 1e6)) {
        return;
    }
    const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    CairoSurface drawn(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    if (cairo_surface_status(drawn.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* kept = cairo_create(drawn.get());
    cairo_matrix_t m = cache.device;
    m.x0 -= left;
    m.y0 -= top;
    cairo_set_matrix(kept, &m);
    paintImage(kept, cache.source.get(), image, cache.dest, cache.fill);
    const bool ok = cairoOk(kept);
    cairo_destroy(kept);
    cairo_surface_flush(drawn.get());
    if (!ok) return;
    cache.drawn = std::move(drawn);
    cache.drawnX = static_cast<int>(left);
    cache.drawnY = static_cast<int>(top);
}

/// The layer's contents cache, made (the image converted) on first use.
ContentsCache& contentsCache(const Layer& layer) {
    auto& slot = layer.contentsCache();
    if (!slot) {
        auto cache = std::make_shared<ContentsCache>();
        cache->source = toCairoSurface(*layer.contents());
        slot = std::move(cache);
    }
    return *static_cast<ContentsCache*>(slot.get());
}

/// Paints `image` into `dest`, cut to `fill`, from its kept drawing where there is one.
void drawContents(cairo_t* cr, ContentsCache& cache, const Image& image, const Rect& dest, const Rect& fill) {
    cairo_matrix_t device;
    cairo_get_matrix(cr, &device);
    if (!cache.drawnOnce || !sameMatrix(device, cache.device) || !(cache.dest == dest) || !(cache.fill == fill)) {
        cache.device = device;
        cache.dest = dest;
        cache.fill = fill;
        cache.drawnOnce = true;
        cache.drawn.reset();
        paintImage(cr, cache.source.get(), image, dest, fill);
        return;
    }
    if (!cache.drawn && turnsOrFlips(device) && paintsPixelExact(cr, image, dest)) keepDrawing(cr, cache, image);
    if (!cache.drawn) {
        paintImage(cr, cache.source.get(), image, dest, fill);
        return;
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, cache.drawn.get(), cache.drawnX, cache.drawnY);
    cairo_rectangle(cr, cache.drawnX, cache.drawnY, cairo_image_surface_get_width(cache.drawn.get()),
                    cairo_image_surface_get_height(cache.drawn.get()));
    cairo_fill(cr);
    cairo_restore(cr);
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

/// `coveredTo`, when set, is this layer or a layer down the chain of first sublayers whose opaque
/// contents cover the backgrounds of the layers from here to it, which are then left undrawn.
void drawLayer(cairo_t* cr, const Layer& layer, Clock::TimePoint now, bool applyGeometry,
               const Layer* coveredTo = nullptr);

bool within(const Rect& inner, const Rect& outer) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

/// True when nothing `layer` draws (its subtree included) reaches outside `area`, a rectangle in
/// its superlayer's coordinates. Conservative: paths and unclipped turned subtrees count as
/// reaching anywhere.
bool staysInside(const Layer& layer, const Rect& area) {
    if (layer.isHidden()) return true;
    const Rect frame = layer.frame();
    if (!within(frame, area) || dynamic_cast<const ShapeLayer*>(&layer)) return false;
    if (layer.contents() && layer.contentsGravity() == ContentsGravity::center) return false;
    if (layer.masksToBounds() || layer.sublayers().empty()) return true;
    if (!layer.transform().isIdentity()) return false;
    const Rect local = area.offsetBy(layer.bounds().x() - frame.x(), layer.bounds().y() - frame.y());
    for (const auto& sub : layer.sublayers()) {
        if (!staysInside(*sub, local)) return false;
    }
    return true;
}

/// Whether clipping to the rounded bounds can change a pixel. A rounded clip costs a mask per
/// frame, so a scan area whose icon sits well inside its corners is drawn without one.
bool needsRoundedClip(const Layer& layer, double radius) {
    if (!(radius > 0)) return true;  // a plain rectangle clip is cheap
    if (layer.contents()) return true;
    if (const View* view = layer.view(); view && view->drawsContent()) return true;
    // Inside this rectangle every point is within the rounded corners.
    const double inset = radius * (1 - std::numbers::sqrt2 / 2);
    const Rect safe = layer.bounds().insetBy(inset, inset);
    for (const auto& sub : layer.sublayers()) {
        if (!staysInside(*sub, safe)) return true;
    }
    return false;
}

void drawLayerBody(cairo_t* cr, const Layer& layer, Clock::TimePoint now, const Layer* coveredTo) {
    const Rect bounds = layer.bounds();
    const double radius = finiteNonNegative(layer.cornerRadius()) ? layer.cornerRadius() : 0;
    const BezierPath shape = BezierPath::roundedRect(bounds, radius);

    if (auto background = layer.presentationColor("backgroundColor", now); !coveredTo && visibleColor(background)) {
        cairo_new_path(cr);
        appendPath(cr, shape);
        setSource(cr, *background);
        cairo_fill(cr);
    }

    cairo_save(cr);
    if (layer.masksToBounds() && needsRoundedClip(layer, radius)) {
        cairo_new_path(cr);
        appendPath(cr, shape);
        cairo_clip(cr);
    }

    if (const auto& contents = layer.contents(); contents && !contents->empty()) {
        const Rect dest = placeContents(bounds, *contents, layer.contentsGravity());
        const Rect fill = layer.contentsGravity() == ContentsGravity::resizeAspectFill ? intersect(dest, bounds) : dest;
        drawContents(cr, contentsCache(layer), *contents, dest, fill);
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
    for (const auto& sublayer : sublayers) {
        const bool chain = coveredTo && coveredTo != &layer && sublayer == sublayers.front();
        drawLayer(cr, *sublayer, now, true, chain ? coveredTo : nullptr);
    }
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

/// The layer, down the chain of first sublayers from `root`, whose opaque contents are the first
/// thing drawn on every pixel of a width × height surface: what would be drawn before them (the
/// clearing fill, the backgrounds on the chain) is hidden. Null when there is none.
const Layer* opaqueCover(const Layer& root, double scale, int width, int height, Clock::TimePoint now) {
    cairo_matrix_t m;  // the layer's coordinates to device pixels, as drawLayer sets them
    cairo_matrix_init_scale(&m, scale, scale);
    cairo_matrix_translate(&m, -root.bounds().x(), -root.bounds().y());
    const Layer* layer = &root;
    while (true) {
        if (layer->isHidden() || !geometryOk(*layer) || layer->presentationOpacity(now) < 1) return nullptr;
        if (const auto& contents = layer->contents(); contents && !contents->empty()) break;
        // Anything else drawn before the first sublayer, or a clip, would change what shows.
        if (layer->sublayers().empty() || layer->masksToBounds() || dynamic_cast<const ShapeLayer*>(layer) ||
            (layer->view() && layer->view()->drawsContent())) {
            return nullptr;
        }
        layer = layer->sublayers().front().get();
        const Rect b = layer->bounds();
        const AffineTransform& t = layer->transform();
        cairo_matrix_t turn;
        cairo_matrix_init(&turn, t.a, t.b, t.c, t.d, t.tx, t.ty);
        cairo_matrix_translate(&m, layer->position().x, layer->position().y);
        cairo_matrix_multiply(&m, &turn, &m);
        cairo_matrix_translate(&m, -b.midX(), -b.midY());
    }
    // Contents that fill the bounds, unclipped by rounded corners, straight on the device grid.
    const ContentsGravity gravity = layer->contentsGravity();
    if ((gravity != ContentsGravity::resize && gravity != ContentsGravity::resizeAspectFill) ||
        (layer->masksToBounds() && layer->cornerRadius() > 0) || m.xy != 0 || m.yx != 0 || !(m.xx > 0) ||
        !(m.yy > 0)) {
        return nullptr;
    }
    const Rect b = layer->bounds();
    constexpr double kSlack = 1e-6;
    if (!(m.xx * b.minX() + m.x0 <= kSlack && m.yy * b.minY() + m.y0 <= kSlack &&
          m.xx * b.maxX() + m.x0 >= width - kSlack && m.yy * b.maxY() + m.y0 >= height - kSlack)) {
        return nullptr;
    }
    const auto& source = contentsCache(*layer).source;
    const bool opaque = source && cairo_image_surface_get_format(source.get()) == CAIRO_FORMAT_RGB24;
    return opaque ? layer : nullptr;
}

void drawLayer(cairo_t* cr, const Layer& layer, Clock::TimePoint now, bool applyGeometry, const Layer* coveredTo) {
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
    drawLayerBody(cr, layer, now, coveredTo);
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
    // Opaque contents that are the first thing drawn on every pixel (a full-screen camera preview)
    // make the clearing fill and the backgrounds under them pointless; else a root whose own opaque
    // background covers the surface paints it as the clearing fill: one full-surface pass, not two.
    const Layer& root = view.layer();
    const Layer* cover = opaqueCover(root, scale, surface.width(), surface.height(), now);
    const auto rootBackground = root.presentationColor("backgroundColor", now);
    const auto size = pixelSize(view, scale);
    const bool rootCovers = size.ok() && size->first == surface.width() && size->second == surface.height() &&
                            !root.isHidden() && geometryOk(root) && root.presentationOpacity(now) >= 1 &&
                            root.cornerRadius() == 0 && rootBackground && rootBackground->isValid() &&
                            rootBackground->alpha >= 1;
    if (cover) {
        // Nothing to clear.
    } else if (rootCovers) {
        setSource(cr, *rootBackground);
    } else if (options.background && options.background->isValid()) {
        setSource(cr, *options.background);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    if (!cover) cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    drawLayer(cr, root, now, false, cover ? cover : rootCovers ? &root : nullptr);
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
