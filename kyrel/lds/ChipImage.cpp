/*
 * Decodes chip image bytes with OpenCV into a tightly packed BGR buffer, and turns such a buffer
 * into an opaque RGBA platform image.
 */
#include "kyrel/lds/ChipImage.h"

#include <limits>

#include <opencv2/imgcodecs.hpp>

namespace kyrel::nfc {

std::optional<ChipImage> decodeChipImage(ByteView encoded) {
    // cv::Mat takes its column count as an int, so longer inputs are refused up front.
    if (encoded.empty() || encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    try {
        // Wraps the bytes without copying them; the const_cast is needed only for the constructor,
        // since imdecode only reads its input.
        cv::Mat input(1, static_cast<int>(encoded.size()), CV_8UC1,
                      const_cast<std::uint8_t*>(encoded.data()));
        cv::Mat image = cv::imdecode(input, cv::IMREAD_COLOR);
        // IMREAD_COLOR asks for 8-bit three-channel output; any other result type is refused.
        if (image.empty() || image.type() != CV_8UC3) return std::nullopt;
        ChipImage result;
        result.width = image.cols;
        result.height = image.rows;
        result.bgr.resize(static_cast<std::size_t>(image.cols) * image.rows * 3);
        // Copies row by row because a Mat's rows may be padded beyond cols * 3 bytes.
        for (int row = 0; row < image.rows; ++row) {
            const auto* src = image.ptr<std::uint8_t>(row);
            std::copy(src, src + image.cols * 3,
                      result.bgr.begin() + static_cast<std::ptrdiff_t>(row) * image.cols * 3);
        }
        return result;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<platform::Image> toImage(const ChipImage& image) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.bgr.size() != pixels * 3) return std::nullopt;
    Bytes rgba(pixels * 4);
    // Pixel i is read from bgr[3i..3i+2] and written to rgba[4i..4i+3], with blue and red swapped
    // and alpha 0xFF. A 2x1 image turns 6 bytes into 8.
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba[i * 4] = image.bgr[i * 3 + 2];
        rgba[i * 4 + 1] = image.bgr[i * 3 + 1];
        rgba[i * 4 + 2] = image.bgr[i * 3];
        rgba[i * 4 + 3] = 0xFF;
    }
    return platform::Image::fromRGBA(image.width, image.height, std::move(rgba));
}

}  // namespace kyrel::nfc
