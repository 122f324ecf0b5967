/*
 * Pixel-level helpers over four-byte-per-pixel image data: a sampled difference of the colour
 * channels and a left-to-right flip.
 */
#include "kyrel/platform/testsupport/ImageCompare.h"

#include <algorithm>
#include <cstdlib>

namespace kyrel::testing {

double meanDifference(const platform::Image& a, const platform::Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2) {
            auto p = a.pixel(x, y), q = b.pixel(x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(int(p[c]) - int(q[c]));
        }
    // The divisor counts the sampled pixels. A 5×3 image samples x 0, 2, 4 and y 0, 2, which gives
    // 3 channels × 3 × 2 = 18. Alpha is ignored.
    return sum / (3.0 * ((a.width() + 1) / 2) * ((a.height() + 1) / 2));
}

platform::Image mirrored(const platform::Image& image) {
    Bytes pixels(image.data().size());
    // Only each pixel's position within its row is reversed; rows keep their order and their byte
    // stride.
    const std::size_t row = image.bytesPerRow();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            std::copy_n(&image.data()[y * row + x * 4], 4, &pixels[y * row + (image.width() - 1 - x) * 4]);
    return platform::Image::fromRGBA(image.width(), image.height(), std::move(pixels));
}

}  // namespace kyrel::testing
