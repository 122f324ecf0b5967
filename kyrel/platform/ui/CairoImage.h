#pragma once
// Bridge between Image (straight RGBA bytes) and Cairo image surfaces (premultiplied ARGB32 in
// native byte order), for the .cpp files of the renderer and the window. Keep this header out
// of other headers: it pulls in Cairo.

#include <cairo.h>

#include <memory>

#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/BezierPath.h"
#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

using CairoSurface = std::shared_ptr<cairo_surface_t>;

/// A new ARGB32 surface holding `image`'s stored pixels (orientation not applied), or null for an
/// empty image or when Cairo cannot make one.
CairoSurface toCairoSurface(const Image& image);

/// The surface's pixels as an Image (un-premultiplied) with the given scale; empty on failure.
Image toImage(cairo_surface_t* surface, double scale);

/// Fills `rect` (user space) with `image` stretched into `dest`, orientation applied: the
/// pattern matrix maps `dest` onto the upright image. `surface` is toCairoSurface(image).
void paintImage(cairo_t* cr, cairo_surface_t* surface, const Image& image, const Rect& dest, const Rect& fill);

/// True when painting `image` into `dest` under cr's matrix lands every device pixel on one image
/// pixel (quarter turns, flips, whole-pixel shifts at the image's own size): a plain copy.
bool paintsPixelExact(cairo_t* cr, const Image& image, const Rect& dest);

/// Appends `path` to cr's current path (the caller has checked path.isValid()).
void appendPath(cairo_t* cr, const BezierPath& path);

/// True when cr's state is still usable.
inline bool cairoOk(cairo_t* cr) {
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace kyrel::platform
