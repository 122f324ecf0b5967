#pragma once
// A still image: 8-bit RGBA pixels in rows from the top, plus the orientation in
// which they are meant to be shown and the scale (pixels per point), like a
// phone's image object. Copies share the immutable pixel buffer.
//
// JPEG and PNG codecs are OpenCV's; media/ImageCv.h bridges to cv::Mat for the
// .cpp files that work on pixels with OpenCV.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

/// How the stored pixels are turned to be shown upright (the EXIF orientations 1 to 8):
/// `right` is a portrait camera frame whose pixels must turn 90° clockwise, `left` 90°
/// counter-clockwise, `down` 180°; the mirrored cases flip as well.
enum class ImageOrientation { up, down, left, right, upMirrored, downMirrored, leftMirrored, rightMirrored };

/// Width and height in points.
struct ImageSize {
    double width = 0;
    double height = 0;
    bool operator==(const ImageSize&) const = default;
};

class Image {
  public:
    static constexpr std::size_t kBytesPerPixel = 4;
    /// Decoding refuses images with more pixels than this (a decompression bomb guard).
    static constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

    /// An empty image (0 × 0).
    Image() = default;

    /// Takes `pixels` as RGBA rows from the top, exactly width × height × 4 bytes. Throws
    /// std::invalid_argument for negative sizes, a buffer of another length or a scale that is not
    /// a positive finite number.
    static Image fromRGBA(int width, int height, Bytes pixels,
                          ImageOrientation orientation = ImageOrientation::up, double scale = 1);

    /// Decodes JPEG or PNG bytes (other formats are refused). A JPEG's EXIF orientation is applied
    /// to the pixels, so the result is upright (orientation up, scale 1). Nullopt for anything
    /// that does not decode.
    static std::optional<Image> decode(ByteView jpegOrPng);

    /// JPEG at quality 0…1 (clamped; NaN is refused). Alpha is dropped and the orientation is
    /// applied to the pixels, since the file carries no orientation tag.
    std::optional<Bytes> jpegData(double quality) const;
    /// PNG with alpha, the orientation applied to the pixels.
    std::optional<Bytes> pngData() const;

    int width() const { return width_; }    ///< stored pixels per row
    int height() const { return height_; }  ///< stored rows
    std::size_t bytesPerRow() const { return static_cast<std::size_t>(width_) * kBytesPerPixel; }
    /// The RGBA pixels, bytesPerRow() × height() bytes (empty for an empty image).
    const Bytes& data() const;
    ImageOrientation orientation() const { return orientation_; }
    double scale() const { return scale_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    /// The size as shown, in points: width and height swap for the four left and right
    /// orientations, and both are divided by the scale.
    ImageSize size() const;

    /// The RGBA value at column x, row y of the stored pixels (no bounds check beyond an assert).
    std::array<std::uint8_t, 4> pixel(int x, int y) const;

    /// The same pixels with another orientation or scale.
    Image withOrientation(ImageOrientation orientation) const;
    Image withScale(double scale) const;

    /// The pixels turned as the orientation says, with orientation up and the same scale.
    Image upright() const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const Bytes> pixels_;
    ImageOrientation orientation_ = ImageOrientation::up;
    double scale_ = 1;
};

}  // namespace kyrel::platform
