// Bounded fuzz target: DataGroup7 construction from arbitrary file bytes must end
// in an object or a thrown error, never in a crash, a hang or an over-read.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kyrel/chip/Log.h"
#include "kyrel/lds/DataGroup7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    kyrel::Bytes file(data, data + size);
    try {
        DataGroup7 group(file);
        (void)group.imageData();
    } catch (const std::exception&) {
    }
    return 0;
}
