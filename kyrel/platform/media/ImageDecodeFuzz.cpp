// Image::decode over arbitrary bytes: it must refuse or decode, never crash.

#include <cstddef>
#include <cstdint>

#include "kyrel/platform/media/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = kyrel::platform::Image::decode(kyrel::ByteView(data, size));
    if (image && image->width() * image->height() <= 256 * 256) (void)image->pngData();
    return 0;
}
