/*
 * Parses hexadecimal colour text into a Color.
 */
#include "kyrel/platform/ui/Color.h"

#include <cstdint>

namespace kyrel::platform {

namespace {

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Color Color::fromHexString(std::string_view text, double alpha) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);

    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hexValue(c);
        // Reading stops at the first non-hex character, so "FF8000zz" reads FF8000, and text that
        // starts with a non-digit gives 0, which is black.
        if (digit < 0) break;
        // Shifting the 32-bit value drops its oldest nibble: "12FF8000AB" ends as 0xFF8000AB.
        value = (value << 4) | static_cast<std::uint32_t>(digit);  // keeps the last eight digits
    }
    // Only the low 24 bits are used: 0xFF8000AB gives red 0x80, green 0x00 and blue 0xAB, that is
    // 128/255, 0 and 171/255.
    return Color{static_cast<double>((value >> 16) & 0xFF) / 255.0,
                 static_cast<double>((value >> 8) & 0xFF) / 255.0, static_cast<double>(value & 0xFF) / 255.0,
                 alpha};
}

}  // namespace kyrel::platform
