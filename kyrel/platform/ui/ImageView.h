#pragma once
// A view that shows an image: its layer's contents, placed by the content mode (stretched by
// default, as on a phone). No image, a missing resource or bytes that do not decode leave
// the view empty: nothing is drawn for it and nothing fails.
//
// `imageNamed` loads "<name>.png" from the images folder of the resource bundle
// (ResourceBundle::pathForResource). User interaction is off by default.
//
// Threads: main thread only (imageNamed itself may run anywhere).

#include <optional>
#include <string_view>

#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

class ImageView : public View {
  public:
    explicit ImageView(const Rect& frame = {});
    explicit ImageView(std::optional<Image> image);

    const std::optional<Image>& image() const { return layer().contents(); }
    void setImage(std::optional<Image> image);

    /// The bundle image `name` (images/<name>.png), decoded; nullopt when it is missing or bad.
    static std::optional<Image> imageNamed(std::string_view name);
};

}  // namespace kyrel::platform
