#pragma once
// A chip's answer, and the ISO/IEC 7816-4 texts of failing status words.

#include <cstdint>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

struct ResponseAPDU {
    Bytes data;  ///< the data field without the status word (decrypted under secure messaging)
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;

    ResponseAPDU() = default;
    ResponseAPDU(Bytes data, std::uint8_t sw1, std::uint8_t sw2)
        : data(std::move(data)), sw1(sw1), sw2(sw2) {}

    /// The only status that counts as success: 90 00.
    bool isSuccess() const { return sw1 == 0x90 && sw2 == 0x00; }
    bool operator==(const ResponseAPDU&) const = default;
};

/// The status-word text carried by ChipReaderError::ResponseError.
std::string statusWordText(std::uint8_t sw1, std::uint8_t sw2);

}  // namespace kyrel::nfc
