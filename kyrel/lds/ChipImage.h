#pragma once

#include <optional>

#include "kyrel/base/Bytes.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel::nfc {

// An image decoded from chip data (JPEG or JPEG 2000): 8-bit BGR pixels, row by row.
struct ChipImage {
    int width = 0;
    int height = 0;
    Bytes bgr;
};

// None when the bytes are empty or do not decode.
std::optional<ChipImage> decodeChipImage(ByteView encoded);

// The platform image of a decoded chip image (RGBA, opaque, orientation up, scale 1): the one
// place where chip pixels become an image the steps can redraw and encode. None for an empty
// image or one whose pixel buffer does not match its size.
std::optional<platform::Image> toImage(const ChipImage& image);

}  // namespace kyrel::nfc
