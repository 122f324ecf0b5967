#pragma once

#include <optional>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

// An image decoded from chip data (JPEG or JPEG 2000): 8-bit BGR pixels, row by row.
struct ChipImage {
    int width = 0;
    int height = 0;
    Bytes bgr;
};

// None when the bytes are empty or do not decode.
std::optional<ChipImage> decodeChipImage(ByteView encoded);

}  // namespace kyrel::nfc
