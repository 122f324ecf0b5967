#include "kyrel/platform/ui/CairoImage.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kyrel::platform {

namespace {

// Surfaces of images no longer drawn, kept for the next image of the same size and kind: a
// camera preview converts every frame into a surface as large as the last, and a fresh one
// costs an allocation and a page fault per page before the first pixel is written.
class SurfacePool {
  public:
    static SurfacePool& shared() {
        static auto* pool = new SurfacePool;
        return *pool;
    }
    CairoSurface take(cairo_format_t format, int width, int height) {
        cairo_surface_t* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (auto it = spare_.begin(); it != spare_.end(); ++it) {
                if (cairo_image_surface_get_format(*it) == format && cairo_image_surface_get_width(*it) == width &&
                    cairo_image_surface_get_height(*it) == height) {
                    found = *it;
                    spare_.erase(it);
                    break;
                }
            }
        }
        if (!found) found = cairo_image_surface_create(format, width, height);
        return CairoSurface(found, [](cairo_surface_t* s) { shared().giveBack(s); });
    }

  private:
    static constexpr std::size_t kSpare = 2;  // a frame on screen and the next one

    void giveBack(cairo_surface_t* surface) {
        // Only a surface nobody else refers to (Cairo counts patterns and snapshots too).
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && cairo_surface_get_reference_count(surface) == 1) {
            std::lock_guard lock(mutex_);
            spare_.push_back(surface);
            if (spare_.size() <= kSpare) return;
            surface = spare_.front();
            spare_.erase(spare_.begin());
        }
        cairo_surface_destroy(surface);
    }

    std::mutex mutex_;
    std::vector<cairo_surface_t*> spare_;
};

// Copies RGBA pixels into the native 0xAARRGGBB words (B, G, R, A bytes on a little-endian
// host) while every alpha byte is 255: one pass over the pixels, which compilers vectorise.
// False (and `out` half written) at the end of the first row with a transparent pixel.
bool swizzleOpaqueRows(const std::uint8_t* rgba, int width, int height, unsigned char* out, int stride) {
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t all = ~std::uint32_t{0};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * width * 4;
        unsigned char* dst = out + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, src + x * 4, 4);  // R, G, B, A bytes: 0xAABBGGRR
            all &= p;
            const std::uint32_t q = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
            std::memcpy(dst + x * 4, &q, 4);
        }
        if ((all >> 24) != 0xFF) return false;  // transparent: the rest is not needed
    }
    return true;
}

#if defined(__x86_64__)
// The same with AVX2's byte shuffle, eight pixels a step: a camera frame is converted on every
// preview draw, and the shifts and masks above take several times as many instructions.
__attribute__((target("avx2"))) bool swizzleOpaqueRowsAvx2(const std::uint8_t* rgba, int width, int height,
                                                            unsigned char* out, int stride) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const int vectorWidth = width & ~7;
    __m256i all = _mm256_set1_epi32(-1);
    std::uint32_t tailAll = ~std::uint32_t{0};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * width * 4;
        unsigned char* dst = out + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < vectorWidth; x += 8) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
            all = _mm256_and_si256(all, p);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * 4), _mm256_shuffle_epi8(p, order));
        }
        for (int x = vectorWidth; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, src + x * 4, 4);
            tailAll &= p;
            const std::uint32_t q = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
            std::memcpy(dst + x * 4, &q, 4);
        }
        // Every alpha byte (the top byte of each 32-bit lane) still 0xFF?
        const __m256i alpha = _mm256_srli_epi32(all, 24);
        const bool opaque = _mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, _mm256_set1_epi32(0xFF))) == -1;
        if (!opaque || (tailAll >> 24) != 0xFF) return false;
    }
    return true;
}
#endif

bool swizzleOpaque(const std::uint8_t* rgba, int width, int height, unsigned char* out, int stride) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return swizzleOpaqueRowsAvx2(rgba, width, height, out, stride);
#endif
    return swizzleOpaqueRows(rgba, width, height, out, stride);
}

}  // namespace

CairoSurface toCairoSurface(const Image& image) {
    if (image.empty()) return nullptr;
    const std::uint8_t* in = image.data().data();
    // An image without any transparency (every camera frame) becomes an RGB24 surface: Cairo then
    // knows it is opaque and copies instead of blending. Images are taken as opaque while they are
    // copied; the first transparent pixel sends the image down the premultiplying path instead.
    {
        CairoSurface surface = SurfacePool::shared().take(CAIRO_FORMAT_RGB24, image.width(), image.height());
        cairo_surface_t* raw = surface.get();
        if (cairo_surface_status(raw) != CAIRO_STATUS_SUCCESS) return nullptr;
        cairo_surface_flush(raw);
        if (swizzleOpaque(in, image.width(), image.height(), cairo_image_surface_get_data(raw),
                          cairo_image_surface_get_stride(raw))) {
            cairo_surface_mark_dirty(raw);
            return surface;
        }
    }
    CairoSurface surface = SurfacePool::shared().take(CAIRO_FORMAT_ARGB32, image.width(), image.height());
    cairo_surface_t* raw = surface.get();
    if (cairo_surface_status(raw) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(raw);
    unsigned char* out = cairo_image_surface_get_data(raw);
    const int stride = cairo_image_surface_get_stride(raw);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * stride);
        const std::uint8_t* src = in + static_cast<std::size_t>(y) * image.bytesPerRow();
        for (int x = 0; x < image.width(); ++x, src += 4) {
            const std::uint32_t a = src[3];
            // Premultiplied with rounding: (c·a + 127) / 255.
            const std::uint32_t r = (src[0] * a + 127) / 255;
            const std::uint32_t g = (src[1] * a + 127) / 255;
            const std::uint32_t b = (src[2] * a + 127) / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(raw);
    return surface;
}

Image toImage(cairo_surface_t* surface, double scale) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* in = cairo_image_surface_get_data(surface);
    if (!in || width <= 0 || height <= 0) return {};
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = pixels.data();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(in + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, out += 4) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (a != 0 && a != 255) {
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
            }
            out[0] = static_cast<std::uint8_t>(r > 255 ? 255 : r);
            out[1] = static_cast<std::uint8_t>(g > 255 ? 255 : g);
            out[2] = static_cast<std::uint8_t>(b > 255 ? 255 : b);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return Image::fromRGBA(width, height, std::move(pixels), ImageOrientation::up, scale);
}

namespace {

/// From upright-image coordinates to stored-pixel coordinates, per orientation (W, H: stored size).
AffineTransform orientationMap(ImageOrientation o, double W, double H) {
    // Rows give (x, y) of the stored pixel for an upright point (u, v): x = a·u + c·v + tx, y = b·u + d·v + ty.
    switch (o) {
        case ImageOrientation::up:
            return {};
        case ImageOrientation::down:
            return {-1, 0, 0, -1, W, H};
        case ImageOrientation::left:  // x = W - v, y = u
            return {0, 1, -1, 0, W, 0};
        case ImageOrientation::right:  // x = v, y = H - u
            return {0, -1, 1, 0, 0, H};
        case ImageOrientation::upMirrored:  // x = W - u, y = v
            return {-1, 0, 0, 1, W, 0};
        case ImageOrientation::downMirrored:  // x = u, y = H - v
            return {1, 0, 0, -1, 0, H};
        case ImageOrientation::leftMirrored:  // x = v, y = u
            return {0, 1, 1, 0, 0, 0};
        case ImageOrientation::rightMirrored:  // x = W - v, y = H - u
            return {0, -1, -1, 0, W, H};
    }
    return {};
}

bool isSideways(ImageOrientation o) {
    return o == ImageOrientation::left || o == ImageOrientation::right || o == ImageOrientation::leftMirrored ||
           o == ImageOrientation::rightMirrored;
}

/// True when `m` (device pixels to image pixels) only turns by quarter turns or flips and
/// shifts by whole pixels: then every device pixel lands on one image pixel, and the
/// nearest-pixel filter gives the exact result at blit speed (pixman has fast paths for it,
/// while bilinear filtering of a turned image takes its slow general path).
bool isPixelExact(const cairo_matrix_t& m) {
    auto unit = [](double v) { return std::abs(v) < 1e-9 || std::abs(std::abs(v) - 1) < 1e-9; };
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!unit(m.xx) || !unit(m.xy) || !unit(m.yx) || !unit(m.yy)) return false;
    const bool straight = std::abs(m.xy) < 1e-9 && std::abs(m.yx) < 1e-9 && std::abs(m.xx) > 0.5 && std::abs(m.yy) > 0.5;
    const bool turned = std::abs(m.xx) < 1e-9 && std::abs(m.yy) < 1e-9 && std::abs(m.xy) > 0.5 && std::abs(m.yx) > 0.5;
    return (straight || turned) && whole(m.x0) && whole(m.y0);
}

}  // namespace

void appendPath(cairo_t* cr, const BezierPath& path) {
    for (const auto& e : path.elements()) {
        switch (e.type) {
            case BezierPath::ElementType::moveTo:
                cairo_move_to(cr, e.points[0].x, e.points[0].y);
                break;
            case BezierPath::ElementType::lineTo:
                cairo_line_to(cr, e.points[0].x, e.points[0].y);
                break;
            case BezierPath::ElementType::curveTo:
                cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                               e.points[2].y);
                break;
            case BezierPath::ElementType::close:
                cairo_close_path(cr);
                break;
        }
    }
}

namespace {

/// User space to stored-pixel space for `image` stretched into `dest`, orientation applied.
cairo_matrix_t imageMatrix(const Image& image, const Rect& dest) {
    const double W = image.width(), H = image.height();
    const double uprightW = isSideways(image.orientation()) ? H : W;
    const double uprightH = isSideways(image.orientation()) ? W : H;
    const AffineTransform userToPixels = AffineTransform::translation(-dest.x(), -dest.y())
                                             .concat(AffineTransform::scale(uprightW / dest.width(),
                                                                            uprightH / dest.height()))
                                             .concat(orientationMap(image.orientation(), W, H));
    cairo_matrix_t m;
    cairo_matrix_init(&m, userToPixels.a, userToPixels.b, userToPixels.c, userToPixels.d, userToPixels.tx,
                      userToPixels.ty);
    return m;
}

bool paintable(const Image& image, const Rect& dest, const Rect& fill) {
    return !image.empty() && dest.width() > 0 && dest.height() > 0 && dest.isValid() && fill.isValid() &&
           !fill.isEmpty();
}

}  // namespace

bool paintsPixelExact(cairo_t* cr, const Image& image, const Rect& dest) {
    if (!paintable(image, dest, dest)) return false;
    const cairo_matrix_t m = imageMatrix(image, dest);
    cairo_matrix_t deviceToUser, deviceToPixels;
    cairo_get_matrix(cr, &deviceToUser);
    if (cairo_matrix_invert(&deviceToUser) != CAIRO_STATUS_SUCCESS) return false;
    cairo_matrix_multiply(&deviceToPixels, &deviceToUser, &m);
    return isPixelExact(deviceToPixels);
}

void paintImage(cairo_t* cr, cairo_surface_t* surface, const Image& image, const Rect& dest, const Rect& fill) {
    if (!surface || !paintable(image, dest, fill)) return;
    const cairo_matrix_t m = imageMatrix(image, dest);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, paintsPixelExact(cr, image, dest) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_save(cr);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, fill.x(), fill.y(), fill.width(), fill.height());
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(pattern);
}

}  // namespace kyrel::platform
