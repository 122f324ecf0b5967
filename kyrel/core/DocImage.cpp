#include "kyrel/core/DocImage.h"

#include "kyrel/base/Base64.h"

namespace kyrel {

void DocImage::save(ByteView jpegData, int step) {
    setPage(step, base64Encode(jpegData));
}

void DocImage::setPage(int step, std::string base64Text) {
    std::lock_guard lock(mutex_);
    imageObj_[step] = std::move(base64Text);
}

std::optional<std::string> DocImage::page(int step) const {
    std::lock_guard lock(mutex_);
    auto it = imageObj_.find(step);
    if (it == imageObj_.end()) return std::nullopt;
    return it->second;
}

std::size_t DocImage::count() const {
    std::lock_guard lock(mutex_);
    return imageObj_.size();
}

std::map<int, std::string> DocImage::imageObj() const {
    std::lock_guard lock(mutex_);
    return imageObj_;
}

void DocImage::reset() {
    std::lock_guard lock(mutex_);
    imageObj_.clear();
}

std::vector<std::string> DocImage::getImagesAsBase64() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> urls;
    const int pages = static_cast<int>(imageObj_.size());
    urls.reserve(imageObj_.size());
    for (int key = 0; key < pages; ++key) {
        auto it = imageObj_.find(key);
        if (it == imageObj_.end()) break;
        urls.push_back(dataUrlPrefix + it->second);
    }
    return urls;
}

}  // namespace kyrel
