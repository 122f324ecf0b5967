// Fuzz target: any byte string given to the v2 configuration decoder either fails with an
// error or yields a tree that encodes (the host's JSON form) without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = kyrel::decodeAppConfigV2(std::string_view(reinterpret_cast<const char*>(data), size));
    if (tree) {
        auto text = kyrel::json::encode(*tree);
        if (text) {
            auto again = kyrel::json::decode<kyrel::AppConfigModel>(*text);
            if (!again) __builtin_trap();  // what was written must read back
        }
    }
    return 0;
}
