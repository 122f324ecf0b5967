/*
 * Turns JPEG and PNG bytes into Image values and back, through OpenCV. decode checks the signature
 * and reads the pixel count from the file header, so oversized or empty images are refused before
 * any pixel memory is allocated. Only after that does it decode, then convert whatever depth and
 * channel count came out into 8-bit RGBA. Images keep their pixels in a shared const buffer, so
 * copies and the with…() variants are cheap. Any pixel work goes through toMat, applyOrientation
 * and fromMat, and the encoders apply the orientation to the pixels before writing.
 */
#include "kyrel/platform/media/Image.h"

#include <cassert>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

namespace {

// Allocated once and never freed, so the reference that data() returns for an empty image stays
// valid until the program exits.
const Bytes& emptyBytes() {
    static const auto* empty = new Bytes;
    return *empty;
}

// Only the first three bytes are checked here. A truncated or damaged rest is caught by the header
// scan or by the decoder.
bool isJpeg(ByteView b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool isPng(ByteView b) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::equal(kSignature, kSignature + 8, b.begin());
}

// Reads `bytes` bytes big-endian starting at `at`, with no bounds check: callers first make sure
// at + bytes ≤ size. Example: {0x01, 0x02} gives 258.
std::uint32_t bigEndian(ByteView b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
    return v;
}

/// Width × height from the PNG header, before anything is decoded.
std::optional<std::uint64_t> pngPixelCount(ByteView b) {
    // Width is read at offset 16 and height at 20, so 24 bytes are needed. The product is taken in
    // 64 bits, so two 32-bit sizes cannot overflow: 100000 × 100000 = 10^10, far above
    // kMaxDecodedPixels (67108864).
    if (b.size() < 24 || bigEndian(b, 12, 4) != 0x49484452) return std::nullopt;  // "IHDR"
    return std::uint64_t{bigEndian(b, 16, 4)} * bigEndian(b, 20, 4);
}

/// Width × height from the JPEG frame header (SOFn), before anything is decoded.
std::optional<std::uint64_t> jpegPixelCount(ByteView b) {
    // Scans segment by segment after the two start bytes. Each segment is a 0xFF byte, a marker
    // byte and usually a big-endian length that counts its own two bytes, so the next segment
    // begins at i + 2 + length. The loop needs 4 bytes to read a marker and its length.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        // A byte other than 0xFF where a marker should be means the stream is malformed.
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame
        const std::size_t length = bigEndian(b, i + 2, 2);
        // The length includes its own two bytes, so anything below 2 is malformed.
        if (length < 2) return std::nullopt;
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // One byte at i + 4 comes before the 16-bit height at i + 5 and width at i + 7, so the
            // header must reach i + 9. A product of two 16-bit values always fits; for example, 40
            // × 20 = 800.
            if (i + 9 > b.size() || length < 7) return std::nullopt;
            return std::uint64_t{bigEndian(b, i + 5, 2)} * bigEndian(b, i + 7, 2);
        }
        // Any other segment is skipped whole.
        i += 2 + length;
    }
    // The bytes ran out before a frame header was found.
    return std::nullopt;
}

// OpenCV hands back channels in BGR(A) order. 16-bit data is scaled by 1/257, so 65535 becomes 255
// and 5140 becomes 20. Any other depth, or a channel count outside 1 to 4, gives an empty Mat,
// which decode treats as failure.
cv::Mat toRgba8(const cv::Mat& decoded) {
    cv::Mat mat = decoded;
    if (mat.depth() == CV_16U) {
        mat.convertTo(mat, CV_8U, 1.0 / 257.0);
    } else if (mat.depth() != CV_8U) {
        return {};
    }
    cv::Mat rgba;
    switch (mat.channels()) {
        case 1:
            cv::cvtColor(mat, rgba, cv::COLOR_GRAY2RGBA);
            break;
        // The grey plane is copied into red, green and blue, and the second plane becomes alpha.
        case 2: {  // grey and alpha
            std::vector<cv::Mat> planes;
            cv::split(mat, planes);
            cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, rgba);
            break;
        }
        case 3:
            cv::cvtColor(mat, rgba, cv::COLOR_BGR2RGBA);
            break;
        case 4:
            cv::cvtColor(mat, rgba, cv::COLOR_BGRA2RGBA);
            break;
        default:
            return {};
    }
    return rgba;
}

bool isSideways(ImageOrientation o) {
    return o == ImageOrientation::left || o == ImageOrientation::right ||
           o == ImageOrientation::leftMirrored || o == ImageOrientation::rightMirrored;
}

}  // namespace

Image Image::fromRGBA(int width, int height, Bytes pixels, ImageOrientation orientation, double scale) {
    // Negative sizes are refused before the size_t casts below, which would otherwise wrap them
    // into huge numbers.
    if (width < 0 || height < 0) throw std::invalid_argument("Image: negative size");
    if (!(scale > 0) || !std::isfinite(scale)) throw std::invalid_argument("Image: scale must be positive");
    // Example: 3 × 2 pixels need 3 × 2 × 4 = 24 bytes, and any other length throws.
    if (pixels.size() !=
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel) {
        throw std::invalid_argument("Image: pixel buffer does not match width x height x 4");
    }
    Image image;
    image.width_ = width;
    image.height_ = height;
    // The buffer becomes const and shared, so copies of the Image never copy pixels.
    image.pixels_ = std::make_shared<const Bytes>(std::move(pixels));
    image.orientation_ = orientation;
    image.scale_ = scale;
    return image;
}

const Bytes& Image::data() const {
    return pixels_ ? *pixels_ : emptyBytes();
}

ImageSize Image::size() const {
    // Example: 3 × 2 pixels at scale 2 with orientation right gives {1, 1.5}, that is 1.5 and 1
    // swapped.
    double w = width_ / scale_;
    double h = height_ / scale_;
    return isSideways(orientation_) ? ImageSize{h, w} : ImageSize{w, h};
}

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
    assert(x >= 0 && y >= 0 && x < width_ && y < height_);
    // Row y starts at y × bytesPerRow(), and pixel x is 4 × x bytes into the row.
    const std::uint8_t* p = data().data() + static_cast<std::size_t>(y) * bytesPerRow() + x * kBytesPerPixel;
    return {p[0], p[1], p[2], p[3]};
}

Image Image::withOrientation(ImageOrientation orientation) const {
    // The copy shares the pixel buffer; only the orientation changes.
    Image copy = *this;
    copy.orientation_ = orientation;
    return copy;
}

Image Image::withScale(double scale) const {
    if (!(scale > 0) || !std::isfinite(scale)) throw std::invalid_argument("Image: scale must be positive");
    Image copy = *this;
    copy.scale_ = scale;
    return copy;
}

Image Image::upright() const {
    // Empty or already upright images need no pixel work. Otherwise toMat copies, applyOrientation
    // turns the copy, and fromMat gives scale 1, so withScale puts the original scale back.
    if (orientation_ == ImageOrientation::up || empty()) return withOrientation(ImageOrientation::up);
    return fromMat(applyOrientation(toMat(*this), orientation_)).withScale(scale_);
}

std::optional<Image> Image::decode(ByteView bytes) {
    const bool jpeg = isJpeg(bytes);
    if (!jpeg && !isPng(bytes)) return std::nullopt;
    auto pixels = jpeg ? jpegPixelCount(bytes) : pngPixelCount(bytes);
    // Zero pixels, a header that could not be read, or more than kMaxDecodedPixels are all refused
    // before OpenCV allocates anything.
    if (!pixels || *pixels == 0 || *pixels > kMaxDecodedPixels) return std::nullopt;
    try {
        // Wraps the caller's bytes without copying them. The const_cast only satisfies the cv::Mat
        // constructor, and `raw` does not outlive this call.
        const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<std::uint8_t*>(bytes.data()));
        // IMREAD_COLOR applies a JPEG's EXIF orientation; PNG keeps its alpha with IMREAD_UNCHANGED.
        cv::Mat decoded = cv::imdecode(raw, jpeg ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
        // An empty result means OpenCV could not decode the data even though the header looked
        // valid.
        if (decoded.empty()) return std::nullopt;
        cv::Mat rgba = toRgba8(decoded);
        if (rgba.empty()) return std::nullopt;
        // fromMat receives a CV_8UC4 Mat already in RGBA order and copies it into a new image with
        // orientation up and scale 1.
        return fromMat(rgba);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> Image::jpegData(double quality) const {
    // NaN is refused here because std::clamp would not turn it into a number.
    if (empty() || std::isnan(quality)) return std::nullopt;
    // Maps 0…1 to OpenCV's 0…100: 0.9 gives 90, 1.5 clamps to 100, and -1 clamps to 0.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    try {
        // The encoder only reads the pixels: they are converted straight from the image's own
        // bytes, with no copy first, and turned afterwards, three bytes a pixel instead of four
        // (a mirror flips them in place).
        const cv::Mat pixels(height(), width(), CV_8UC4, const_cast<std::uint8_t*>(data().data()), bytesPerRow());
        cv::Mat bgr;
        cv::cvtColor(pixels, bgr, cv::COLOR_RGBA2BGR);
        // The two plain mirrors are flipped in place. Every other orientation except up gets a new
        // turned Mat from applyOrientation, and up is written unchanged.
        if (orientation_ == ImageOrientation::upMirrored || orientation_ == ImageOrientation::downMirrored)
            cv::flip(bgr, bgr, orientation_ == ImageOrientation::upMirrored ? 1 : 0);
        else if (orientation_ != ImageOrientation::up)
            bgr = applyOrientation(bgr, orientation_);
        std::vector<std::uint8_t> out;
        // OpenCV takes encoder options as flag and value pairs.
        if (!cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, q})) return std::nullopt;
        return out;  // Bytes is this vector type: handed over, not copied
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> Image::pngData() const {
    if (empty()) return std::nullopt;
    try {
        cv::Mat bgra;
        // toMat copies and applyOrientation clones even for up. The result is then reordered to
        // BGRA, the order OpenCV writes.
        cv::cvtColor(applyOrientation(toMat(*this), orientation_), bgra, cv::COLOR_RGBA2BGRA);
        std::vector<std::uint8_t> out;
        if (!cv::imencode(".png", bgra, out)) return std::nullopt;
        return Bytes(out.begin(), out.end());
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

// ---- OpenCV bridge -----------------------------------------------------------------------

cv::Mat toMat(const Image& image) {
    // An empty image gives an empty Mat. The clone gives the Mat its own pixels, so changing it
    // never touches the image's shared buffer.
    if (image.empty()) return {};
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<std::uint8_t*>(image.data().data()),
                   image.bytesPerRow())
        .clone();
}

Image fromMat(const cv::Mat& mat) {
    if (mat.empty()) return {};
    cv::Mat rgba;
    switch (mat.type()) {
        case CV_8UC4:
            // The copy at the end reads total() × elemSize() bytes as one block. A view into a
            // larger matrix has gaps between its rows, so it is cloned first.
            rgba = mat.isContinuous() ? mat : mat.clone();
            break;
        case CV_8UC3:
            cv::cvtColor(mat, rgba, cv::COLOR_BGR2RGBA);
            break;
        case CV_8UC1:
            cv::cvtColor(mat, rgba, cv::COLOR_GRAY2RGBA);
            break;
        default:
            throw std::invalid_argument("fromMat: expected CV_8UC4, CV_8UC3 or CV_8UC1");
    }
    Bytes pixels(rgba.data, rgba.data + rgba.total() * rgba.elemSize());
    // fromRGBA's defaults give orientation up and scale 1.
    return Image::fromRGBA(rgba.cols, rgba.rows, std::move(pixels));
}

// flip code 1 mirrors left to right and 0 mirrors top to bottom. The transpose cases swap rows and
// columns, so width and height swap as they do for left and right.
cv::Mat applyOrientation(const cv::Mat& mat, ImageOrientation orientation) {
    cv::Mat out;
    switch (orientation) {
        case ImageOrientation::up:
            out = mat.clone();
            break;
        case ImageOrientation::down:
            cv::rotate(mat, out, cv::ROTATE_180);
            break;
        case ImageOrientation::left:
            cv::rotate(mat, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        case ImageOrientation::right:
            cv::rotate(mat, out, cv::ROTATE_90_CLOCKWISE);
            break;
        case ImageOrientation::upMirrored:
            cv::flip(mat, out, 1);
            break;
        case ImageOrientation::downMirrored:
            cv::flip(mat, out, 0);
            break;
        case ImageOrientation::leftMirrored:  // EXIF 5
            cv::transpose(mat, out);
            break;
        case ImageOrientation::rightMirrored: {  // EXIF 7
            cv::Mat t;
            cv::transpose(mat, t);
            cv::rotate(t, out, cv::ROTATE_180);
            break;
        }
    }
    return out;
}

}  // namespace kyrel::platform
