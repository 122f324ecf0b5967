/*
 * Keeps an ImageView's picture in its layer's contents rather than in the view, and loads bundle
 * PNGs for it, checking the file size before reading.
 */
#include "kyrel/platform/ui/ImageView.h"

#include <fstream>
#include <iterator>

#include "kyrel/platform/device/ResourceBundle.h"

namespace kyrel::platform {

namespace {
// 32 MiB; files above this are refused before being read.
constexpr std::uintmax_t kMaxImageFileBytes = 32u * 1024 * 1024;
}

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::optional<Image> image) : View(Rect{}) {
    setUserInteractionEnabled(false);
    // The frame is sized to the image only when there is a non-empty image.
    if (image && !image->empty()) {
        const ImageSize size = image->size();
        setFrame({0, 0, size.width, size.height});
    }
    setImage(std::move(image));
}

void ImageView::setImage(std::optional<Image> image) {
    layer().setContents(std::move(image));
}

std::optional<Image> ImageView::imageNamed(std::string_view name) {
    auto path = ResourceBundle::pathForResource(name, "png", "images");
    if (!path) return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    // A failed size query, an empty file or an oversized one all give nullopt.
    if (ec || size == 0 || size > kMaxImageFileBytes) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Image::decode(bytes);
}

}  // namespace kyrel::platform
