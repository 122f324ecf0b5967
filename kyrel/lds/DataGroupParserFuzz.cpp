// Bounded fuzz target: any file bytes through the data-group dispatch table
// give a data-group object or a thrown error.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kyrel/chip/Log.h"
#include "kyrel/lds/DataGroupParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    try {
        auto group = DataGroupParser::parseDG(kyrel::Bytes(data, data + size));
        (void)group->hash("SHA256");
    } catch (const std::exception&) {
    }
    return 0;
}
