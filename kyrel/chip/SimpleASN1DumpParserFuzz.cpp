// Bounded fuzz target: the ASN.1 dump parser on arbitrary DER bytes and on
// arbitrary dump text must end in a tree or a thrown error, never in a crash.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "kyrel/chip/Log.h"
#include "kyrel/chip/SimpleASN1DumpParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel::nfc;
    Log::setLogLevel(LogLevel::none);
    SimpleASN1DumpParser parser;
    try {
        auto root = parser.parse(kyrel::ByteView(data, size));
        (void)root->getNumberOfChildren();
    } catch (const std::exception&) {
    }
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    if (auto root = parser.parseLines(lines)) (void)root->debugDescription();
    return 0;
}
