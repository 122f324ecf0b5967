#pragma once
// Per-step store of the captured pages, each kept as the standard Base64 text of its JPEG
// bytes under its page key (the host's stepId, counting from 0), until the step uploads
// them. Camera, UI and upload threads share a step's store, so every access is locked.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel {

class DocImage {
  public:
    static constexpr const char* dataUrlPrefix = "data:image/jpeg;base64,";

    /// Stores an image as the Base64 text of its JPEG encoding at the best quality (the caller
    /// prepares it: upright, mirrored for the manual selfie). False, and nothing stored, when
    /// the image cannot be encoded.
    bool save(const platform::Image& image, int step);
    /// Stores the Base64 text of JPEG bytes under the page key, replacing a page already there.
    void save(ByteView jpegData, int step);
    /// Stores an already encoded page text under the key, replacing a page already there.
    void setPage(int step, std::string base64Text);
    std::optional<std::string> page(int step) const;
    std::size_t count() const;
    /// A copy of the page map (page key -> Base64 text).
    std::map<int, std::string> imageObj() const;
    void reset();
    /// Removes the page under the key only while it still holds `base64Text` (an upload clears
    /// what it sent, not a page captured again meanwhile). True when removed.
    bool removePage(int step, std::string_view base64Text);

    /// The pages as "data:image/jpeg;base64," URLs for keys 0, 1, ... up to count - 1. A key
    /// in that range without a page ends the list there, so the caller's page-count check
    /// fails instead of an incomplete set being sent.
    std::vector<std::string> getImagesAsBase64() const;

    /// JSON form {"imageObj": {"0": "...", ...}}, member names the decimal page keys.
    json::Result<std::string> toJson() const;
    /// Replaces the pages with those of a JSON form; "imageObj" is required and every member
    /// name must be a decimal page key. On failure the store is left as it was.
    std::optional<json::Error> loadJson(std::string_view text);

  private:
    mutable std::mutex mutex_;
    std::map<int, std::string> imageObj_;
};

}  // namespace kyrel
