// Bounded fuzz target: EF.CardAccess and a bare SET OF SecurityInfo built from arbitrary bytes must
// end in an object or a thrown error, never in a crash, a hang or an over-read.
// The first byte chooses the file; the rest is its content.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kyrel/chip/Log.h"
#include "kyrel/chip/CardAccess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    if (size == 0) return 0;
    const kyrel::Bytes content(data + 1, data + size);
    try {
        if (data[0] & 1) {
            for (const auto& info : SecurityInfo::listFrom(content)) (void)info->getProtocolOIDString();
        } else {
            CardAccess cardAccess(content);
            if (auto pace = cardAccess.paceInfo()) (void)pace->getProtocolOIDString();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
