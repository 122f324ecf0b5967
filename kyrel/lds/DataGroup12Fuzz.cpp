// Bounded fuzz target: DataGroup12 construction from arbitrary file bytes must end
// in an object or a thrown error, never in a crash, a hang or an over-read.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kyrel/chip/Log.h"
#include "kyrel/lds/DataGroup12.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    kyrel::Bytes file(data, data + size);
    try {
        DataGroup12 group(file);
        (void)group.dateOfIssue();
    } catch (const std::exception&) {
    }
    return 0;
}
