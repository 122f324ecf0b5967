#include "sandbox/chip/document/FaceImage.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kyrel::simchip {

namespace {

Bytes encode(const cv::Mat& image, const char* extension) {
    std::vector<std::uint8_t> out;
    if (!cv::imencode(extension, image, out))
        throw std::runtime_error(std::string("cannot encode ") + extension);
    return out;
}

// Replaces the JFIF APP0 segment after SOI by a minimal EXIF APP1 segment.
Bytes withExifHeader(const Bytes& jfif) {
    if (jfif.size() < 6 || jfif[2] != 0xFF || jfif[3] != 0xE0)
        throw std::runtime_error("unexpected JPEG layout");
    std::size_t app0End = 4 + (static_cast<std::size_t>(jfif[4]) << 8 | jfif[5]);
    const Bytes app1 = {0xFF, 0xE1, 0x00, 0x16, 'E',  'x',  'i',  'f',
                        0x00, 0x00,                                      // marker, length, "Exif\0\0"
                        'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // big-endian TIFF header
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};             // empty IFD, no next IFD
    // Written into a buffer of its final size (growing a two-byte vector makes GCC 12 at -O3
    // warn about copies past its end that cannot happen).
    const auto rest = jfif.begin() + static_cast<std::ptrdiff_t>(app0End);
    Bytes out(2 + app1.size() + static_cast<std::size_t>(jfif.end() - rest));
    out[0] = 0xFF;
    out[1] = 0xD8;
    std::copy(rest, jfif.end(), std::copy(app1.begin(), app1.end(), out.begin() + 2));
    return out;
}

}  // namespace

Bytes syntheticFace(FaceFormat format) {
    cv::Mat image(kFaceHeight, kFaceWidth, CV_8UC3, cv::Scalar(225, 225, 225));
    cv::ellipse(image, {60, 62}, {44, 40}, 0, 180, 360, cv::Scalar(40, 50, 70), cv::FILLED);   // hair
    cv::ellipse(image, {60, 80}, {38, 50}, 0, 0, 360, cv::Scalar(150, 180, 220), cv::FILLED);  // face
    cv::circle(image, {46, 72}, 5, cv::Scalar(60, 40, 30), cv::FILLED);                        // eyes
    cv::circle(image, {74, 72}, 5, cv::Scalar(60, 40, 30), cv::FILLED);
    cv::line(image, {60, 78}, {57, 96}, cv::Scalar(110, 140, 180), 2);                // nose
    cv::ellipse(image, {60, 108}, {14, 6}, 0, 0, 180, cv::Scalar(70, 70, 170), 2);    // mouth
    cv::rectangle(image, {10, 140}, {110, 160}, cv::Scalar(90, 60, 40), cv::FILLED);  // shoulders
    switch (format) {
        case FaceFormat::Jpeg:
            return encode(image, ".jpg");
        case FaceFormat::JpegExif:
            return withExifHeader(encode(image, ".jpg"));
        case FaceFormat::Jpeg2000:
            return encode(image, ".jp2");
    }
    return {};
}

Bytes syntheticSignature() {
    cv::Mat image(40, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<cv::Point> stroke = {{10, 30}, {30, 10},  {45, 30},  {60, 12},
                                     {80, 28}, {100, 14}, {120, 26}, {150, 18}};
    cv::polylines(image, stroke, false, cv::Scalar(20, 20, 20), 2);
    return encode(image, ".jpg");
}

}  // namespace kyrel::simchip
