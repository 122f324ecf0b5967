#pragma once
// Camera frames in the phone's model: a PixelBuffer is one image in memory (32-bit BGRA
// by default, rows from the top, possibly padded rows); a SampleBuffer is what a video
// output hands its consumer: a presentation time and, normally, a pixel buffer.
//
// Ownership: a PixelBuffer is a handle to shared pixels. Copies share them, and shared
// pixels are never written again: writing goes through lockForWriting(), which succeeds only
// while one handle alone refers to the pixels (a buffer just made and not yet handed out).
// So a frame a consumer still holds can never be reused or changed under it, on any thread.
//
// camera/PixelBufferCv.h bridges to cv::Mat for the .cpp files that process pixels.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

/// Four-character pixel-format codes, as the phone names them.
namespace PixelFormat {
inline constexpr std::uint32_t k32BGRA = 0x42475241;  ///< 'BGRA': blue, green, red, alpha bytes
inline constexpr std::uint32_t k32ARGB = 0x00000020;  ///< 32: alpha, red, green, blue bytes
inline constexpr std::uint32_t k32RGBA = 0x52474241;  ///< 'RGBA'
/// True for the 4-byte-per-pixel formats above (the only ones this platform makes).
bool isFourByte(std::uint32_t format);
}  // namespace PixelFormat

class PixelBuffer {
  public:
    /// An empty handle (no pixels): valid() is false.
    PixelBuffer() = default;

    /// A new zeroed buffer. Nullopt for a format other than the four-byte ones, a size that is not
    /// positive or larger than 16384 on a side, or rows shorter than width × 4 bytes
    /// (`bytesPerRow` 0 picks width × 4).
    static std::optional<PixelBuffer> create(int width, int height,
                                             std::uint32_t format = PixelFormat::k32BGRA,
                                             std::size_t bytesPerRow = 0);
    /// Takes `pixels` as they stand: exactly bytesPerRow × height bytes with the limits of
    /// create(). Nullopt when they do not fit (a truncated frame).
    static std::optional<PixelBuffer> wrap(int width, int height, std::size_t bytesPerRow, Bytes pixels,
                                           std::uint32_t format = PixelFormat::k32BGRA);

    bool valid() const { return static_cast<bool>(pixels_); }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint32_t pixelFormat() const { return format_; }
    /// The first byte of the top row (nullptr for an empty handle). Read-only, any thread.
    const std::uint8_t* baseAddress() const { return pixels_ ? pixels_->data() : nullptr; }
    std::size_t dataSize() const { return pixels_ ? pixels_->size() : 0; }

    /// Writable pixels, or nullptr when another handle shares them (or the handle is empty).
    /// The pointer stays good until this handle is copied, assigned or destroyed.
    std::uint8_t* lockForWriting();

    /// Identifies the shared pixels, for caches of work done on a frame: it expires with them,
    /// so a cache can never mistake new pixels at a reused address for old ones.
    std::weak_ptr<const void> pixelsIdentity() const { return pixels_; }

    /// True when both handles refer to the same pixels.
    bool sharesPixelsWith(const PixelBuffer& other) const { return pixels_ && pixels_ == other.pixels_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::uint32_t format_ = PixelFormat::k32BGRA;
    std::shared_ptr<Bytes> pixels_;
};

/// A presentation time: microseconds on the capture clock (only differences matter).
using MediaTime = std::chrono::microseconds;

/// One delivered frame. Cheap to copy: the pixels are shared.
struct SampleBuffer {
    std::optional<PixelBuffer> imageBuffer;  ///< absent for a sample without an image
    MediaTime presentationTimeStamp{0};
    /// Capture order, from 0, per running session (tests use it to see drops and ordering).
    std::uint64_t sequenceNumber = 0;
};

}  // namespace kyrel::platform
