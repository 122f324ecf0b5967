#pragma once
// Command and response APDUs as the card sees them.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip {

namespace sw {
inline constexpr std::uint16_t kSuccess = 0x9000;
inline constexpr std::uint16_t kEndOfFile = 0x6282;
inline constexpr std::uint16_t kAuthenticationFailed = 0x6300;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kSecurityStatusNotSatisfied = 0x6982;
inline constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
inline constexpr std::uint16_t kSMDataObjectsMissing = 0x6987;
inline constexpr std::uint16_t kSMDataObjectsIncorrect = 0x6988;
inline constexpr std::uint16_t kWrongData = 0x6A80;
inline constexpr std::uint16_t kFileNotFound = 0x6A82;
inline constexpr std::uint16_t kIncorrectP1P2 = 0x6A86;
inline constexpr std::uint16_t kWrongP1P2 = 0x6B00;
inline constexpr std::uint16_t kInsNotSupported = 0x6D00;
inline constexpr std::uint16_t kClaNotSupported = 0x6E00;
}  // namespace sw

struct CommandAPDU {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    /// Ne: the number of bytes expected (256 for a short 00, 65536 for an extended 00 00); none without Le.
    std::optional<std::size_t> ne;
    bool extended = false;

    /// Parses short and extended cases 1 to 4; none for malformed bytes.
    static std::optional<CommandAPDU> parse(ByteView bytes);
};

/// The data objects with one-byte tags (BER lengths up to 82 xx xx) of a command's or an
/// answer's data, in order; none when they do not parse whole.
std::optional<std::vector<std::pair<std::uint8_t, Bytes>>> dataObjects(ByteView data);

struct ResponseAPDU {
    Bytes data;
    std::uint16_t sw = sw::kSuccess;

    static ResponseAPDU status(std::uint16_t sw) { return {{}, sw}; }
    Bytes bytes() const;
};

}  // namespace kyrel::simchip
