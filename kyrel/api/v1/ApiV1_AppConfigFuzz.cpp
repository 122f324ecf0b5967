// Fuzz target: any byte string given to the v1 configuration decoder either fails with an error
// or yields a wire document that writes and reads back unchanged and a tree that encodes (the
// host's JSON form) and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kyrel/api/v1/ApiV1_AppConfigModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto wire = kyrel::json::decode<kyrel::ApiV1_AppConfigModel>(text);
    auto tree = kyrel::decodeAppConfigV1(text);
    if (wire.ok() != tree.ok()) std::abort();
    if (!wire) return 0;
    auto written = kyrel::json::encode(*wire);
    if (!written) std::abort();  // everything decoded is finite, UTF-8 text
    auto again = kyrel::json::decode<kyrel::ApiV1_AppConfigModel>(*written);
    if (!again || !(*again == *wire)) std::abort();
    if (!(kyrel::toAppConfigModel(*wire) == *tree)) std::abort();
    auto hostForm = kyrel::json::encode(*tree);
    if (hostForm && !kyrel::json::decode<kyrel::AppConfigModel>(*hostForm)) std::abort();
    return 0;
}
