#pragma once

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip {

enum class FaceFormat { Jpeg, JpegExif, Jpeg2000 };

// A small synthetic face picture (120 x 160), encoded as JPEG (JFIF), JPEG
// whose first segment is an EXIF APP1, or JPEG 2000 (JP2 file).
Bytes syntheticFace(FaceFormat format);
// A small synthetic signature picture as JPEG.
Bytes syntheticSignature();

constexpr int kFaceWidth = 120;
constexpr int kFaceHeight = 160;

}  // namespace kyrel::simchip
