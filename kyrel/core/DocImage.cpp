/*
 * Stores captured document pages as Base64 texts keyed by step number, all behind one mutex.
 * Images come in as platform images encoded as JPEG at quality 1.0, or as raw JPEG bytes. Pages go
 * out either as data URLs in step order or as JSON whose keys are decimal page numbers.
 */
#include "kyrel/core/DocImage.h"

#include <charconv>

#include "kyrel/base/Base64.h"
#include "kyrel/base/JsonCodec.h"

namespace kyrel {
namespace {
struct DocImageJson {
    std::map<std::string, std::string> imageObj;
};
}  // namespace
}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::DocImageJson);
KYREL_JSON_FIELDS(kyrel::DocImageJson, field("imageObj", &DocImageJson::imageObj))

namespace kyrel {

// Returns false and leaves the store unchanged when JPEG encoding fails.
bool DocImage::save(const platform::Image& image, int step) {
    auto jpeg = image.jpegData(1.0);
    if (!jpeg) return false;
    save(*jpeg, step);
    return true;
}

void DocImage::save(ByteView jpegData, int step) {
    setPage(step, base64Encode(jpegData));
}

// A later page for the same step replaces the earlier one.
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

// Removes a page only when its text still matches, so a caller holding an older text cannot remove
// a newer page.
bool DocImage::removePage(int step, std::string_view base64Text) {
    std::lock_guard lock(mutex_);
    auto it = imageObj_.find(step);
    if (it == imageObj_.end() || it->second != base64Text) return false;
    imageObj_.erase(it);
    return true;
}

void DocImage::reset() {
    std::lock_guard lock(mutex_);
    imageObj_.clear();
}

// Walks from step 0 upward and stops at the first gap. For example, pages 0, 1 and 3 give two
// URLs.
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

// Copies the pages under the lock through imageObj(), then encodes without holding it.
json::Result<std::string> DocImage::toJson() const {
    DocImageJson form;
    for (auto& [key, text] : imageObj()) form.imageObj.emplace(std::to_string(key), text);
    return json::encode(form);
}

// Every key is checked into a local map before anything is swapped in, so a failed load leaves the
// store as it was.
std::optional<json::Error> DocImage::loadJson(std::string_view text) {
    auto form = json::decode<DocImageJson>(text);
    if (!form) return form.error();
    std::map<int, std::string> pages;
    for (auto& [name, page] : form->imageObj) {
        int key = 0;
        const char* end = name.data() + name.size();
        auto [ptr, ec] = std::from_chars(name.data(), end, key);
        // from_chars rejects a leading "+" and out-of-range numbers, and "-1" parses but fails the
        // sign check.
        if (name.empty() || ec != std::errc() || ptr != end || key < 0) {
            return json::Error{"page key is not a decimal page number", "imageObj." + name};
        }
        pages[key] = std::move(page);
    }
    std::lock_guard lock(mutex_);
    imageObj_ = std::move(pages);
    return std::nullopt;
}

}  // namespace kyrel
