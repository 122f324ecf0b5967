/*
 * Converts between bytes and hex text, and overwrites buffers that held secrets. Encoding writes
 * two digits per byte from a digit string; decoding refuses odd lengths and any character outside
 * the hex digits. Wiping uses OPENSSL_cleanse and then clears the buffer.
 */
#include "kyrel/base/Bytes.h"

#include <openssl/crypto.h>

namespace kyrel {

namespace {
// Returns -1 for any character that is not a hex digit; fromHex tests both halves of a pair for
// it.
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string toHex(ByteView bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // For 0xaf the high half 0xa gives 'a' and the low half 0xf gives 'f'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<Bytes> fromHex(std::string_view hex) {
    // Refusing odd lengths first keeps every pair read below in bounds.
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(hex[2 * i]);
        int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

void secureWipe(Bytes& bytes) {
    // Skipped when empty, because an empty container's data() may be null.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void secureWipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace kyrel
