// Fuzzes the BER-TLV decoder and the length-field helpers with chip answers.

#include <cstddef>
#include <cstdint>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/TLV.h"
#include "kyrel/chip/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel;
    using namespace kyrel::nfc;
    const ByteView input(data, size);
    if (auto record = BERTLVRecord::recordFromData(input)) {
        // A record read back encodes to a prefix-compatible record of the same tag and value.
        auto again = BERTLVRecord::recordFromData(record->data());
        if (!again || again->tag() != record->tag() || again->value() != record->value()) __builtin_trap();
        (void)BERTLVRecord::sequenceOfRecordsFromData(record->value());
    }
    if (auto records = BERTLVRecord::sequenceOfRecordsFromData(input)) {
        std::size_t total = 0;
        for (const auto& r : *records) total += r.value().size();
        if (total > size) __builtin_trap();
    }
    try {
        auto [length, fieldSize] = asn1Length(input);
        if (fieldSize > size || fieldSize > 3) __builtin_trap();
        (void)length;
    } catch (const ChipReaderError&) {
    }
    try {
        (void)unwrapDO(0x7C, input);
    } catch (const ChipReaderError&) {
    }
    return 0;
}
