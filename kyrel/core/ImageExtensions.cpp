#include "kyrel/core/ImageExtensions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kyrel {

using platform::Image;
using platform::ImageOrientation;

namespace {

// Nearest-neighbour resample of an upright image to width × height pixels.
Image resampled(const Image& upright, int width, int height) {
    if (width == upright.width() && height == upright.height()) return upright.withScale(1);
    Bytes out(static_cast<std::size_t>(width) * height * Image::kBytesPerPixel);
    const Bytes& in = upright.data();
    for (int y = 0; y < height; ++y) {
        const int sy =
            std::min(upright.height() - 1, static_cast<int>((y + 0.5) * upright.height() / height));
        for (int x = 0; x < width; ++x) {
            const int sx =
                std::min(upright.width() - 1, static_cast<int>((x + 0.5) * upright.width() / width));
            std::memcpy(
                &out[(static_cast<std::size_t>(y) * width + x) * Image::kBytesPerPixel],
                &in[static_cast<std::size_t>(sy) * upright.bytesPerRow() + sx * Image::kBytesPerPixel],
                Image::kBytesPerPixel);
        }
    }
    return Image::fromRGBA(width, height, std::move(out));
}

}  // namespace

Image fixedOrientation(const Image& image) {
    if (image.orientation() == ImageOrientation::up || image.empty()) return image;
    const auto shown = image.size();  // points, width and height swapped for left/right
    const int width = static_cast<int>(shown.width);
    const int height = static_cast<int>(shown.height);
    if (width <= 0 || height <= 0) return image;
    return resampled(image.upright(), width, height);
}

Image rotate(const Image& image, double radians) {
    if (image.empty() || !std::isfinite(radians)) return image;
    const Image source = image.upright();
    const double w = image.size().width;  // points
    const double h = image.size().height;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // Bounding box of the turned rectangle, rounded outwards to whole points. Rounding noise of
    // cos/sin (cos(pi/2) is 6e-17, not 0) must not add a point.
    auto outward = [](double v) { return static_cast<int>(std::ceil(v - 1e-9)); };
    const int W = std::max(1, outward(std::abs(w * c) + std::abs(h * s)));
    const int H = std::max(1, outward(std::abs(w * s) + std::abs(h * c)));
    const double pxPerPtX = source.width() / w;
    const double pxPerPtY = source.height() / h;

    Bytes out(static_cast<std::size_t>(W) * H * Image::kBytesPerPixel, 0);
    const Bytes& in = source.data();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Canvas point relative to the centre, turned back into the image's frame
            // (y grows downwards, so a positive angle turns clockwise on screen).
            const double px = x + 0.5 - W / 2.0;
            const double py = y + 0.5 - H / 2.0;
            const double ix = px * c + py * s + w / 2.0;
            const double iy = -px * s + py * c + h / 2.0;
            if (ix < 0 || iy < 0 || ix >= w || iy >= h) continue;
            const int sx = std::min(source.width() - 1, static_cast<int>(ix * pxPerPtX));
            const int sy = std::min(source.height() - 1, static_cast<int>(iy * pxPerPtY));
            std::memcpy(&out[(static_cast<std::size_t>(y) * W + x) * Image::kBytesPerPixel],
                        &in[static_cast<std::size_t>(sy) * source.bytesPerRow() + sx * Image::kBytesPerPixel],
                        Image::kBytesPerPixel);
        }
    }
    return Image::fromRGBA(W, H, std::move(out));
}

}  // namespace kyrel
