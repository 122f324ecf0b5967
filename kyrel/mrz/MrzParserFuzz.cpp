// Feeds arbitrary line sets to the MRZ parser entry (with and without OCR correction) and to
// a line accumulator: no input may crash, hang or read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/mrz/MrzLineAccumulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (lines.size() < 8) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    const kyrel::KyrelMRZParser parser;
    for (bool correction : {true, false}) parser.parse(lines, correction);

    kyrel::MrzLineAccumulator accumulator;
    for (const auto& line : lines) accumulator.check(line);
    return 0;
}
