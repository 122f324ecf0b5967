#include "kyrel/platform/camera/PixelBufferCv.h"

#include <opencv2/imgproc.hpp>

#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

cv::Mat matView(const PixelBuffer& buffer) {
    if (!buffer.valid()) return {};
    return cv::Mat(buffer.height(), buffer.width(), CV_8UC4, const_cast<std::uint8_t*>(buffer.baseAddress()),
                   buffer.bytesPerRow());
}

std::optional<PixelBuffer> pixelBufferFromMat(const cv::Mat& mat) {
    if (mat.empty() || mat.depth() != CV_8U) return std::nullopt;
    int code = -1;
    switch (mat.channels()) {
        case 4: break;
        case 3: code = cv::COLOR_BGR2BGRA; break;
        case 1: code = cv::COLOR_GRAY2BGRA; break;
        default: return std::nullopt;
    }
    auto buffer = PixelBuffer::create(mat.cols, mat.rows);
    if (!buffer) return std::nullopt;
    cv::Mat target(mat.rows, mat.cols, CV_8UC4, buffer->lockForWriting(), buffer->bytesPerRow());
    if (code < 0) {
        mat.copyTo(target);
    } else {
        cv::cvtColor(mat, target, code);
    }
    return buffer;
}

namespace {
// Converts the buffer's channel order to `bgraCode`'s input order first.
cv::Mat convert(const PixelBuffer& buffer, int fromBgra, int fromRgba) {
    cv::Mat view = matView(buffer);
    if (view.empty()) return {};
    cv::Mat out;
    switch (buffer.pixelFormat()) {
        case PixelFormat::k32RGBA: cv::cvtColor(view, out, fromRgba); break;
        case PixelFormat::k32ARGB: {
            cv::Mat bgra(view.size(), CV_8UC4);
            // ARGB bytes to BGRA bytes: reverse the four channels.
            const int pairs[] = {0, 3, 1, 2, 2, 1, 3, 0};
            cv::mixChannels(&view, 1, &bgra, 1, pairs, 4);
            cv::cvtColor(bgra, out, fromBgra);
            break;
        }
        default: cv::cvtColor(view, out, fromBgra); break;
    }
    return out;
}
}  // namespace

cv::Mat toBgr(const PixelBuffer& buffer) {
    return convert(buffer, cv::COLOR_BGRA2BGR, cv::COLOR_RGBA2BGR);
}

cv::Mat toGray(const PixelBuffer& buffer) {
    return convert(buffer, cv::COLOR_BGRA2GRAY, cv::COLOR_RGBA2GRAY);
}

Image imageFromPixelBuffer(const PixelBuffer& buffer) {
    cv::Mat bgr = toBgr(buffer);
    if (bgr.empty()) return Image();
    return fromMat(bgr);
}

}  // namespace kyrel::platform
