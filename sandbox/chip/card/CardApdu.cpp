/*
 * Parses command APDU bytes into the header, the data and Ne, splits BER data with one-byte tags
 * into tag and value pairs, and writes a response as its data followed by the two status bytes.
 */
#include "sandbox/chip/card/CardApdu.h"

namespace kyrel::simchip {

std::optional<CommandAPDU> CommandAPDU::parse(ByteView b) {
    if (b.size() < 4) return std::nullopt;
    CommandAPDU c;
    c.cla = b[0];
    c.ins = b[1];
    c.p1 = b[2];
    c.p2 = b[3];
    const std::size_t n = b.size();
    // Case 1: a header only, with no data and no Le.
    if (n == 4) return c;
    if (n == 5) {
        // Case 2 short: a single Le byte, where 00 means 256.
        c.ne = b[4] == 0 ? 256 : b[4];
        return c;
    }
    // A nonzero fifth byte is a short Lc. For 00 A4 02 0C 02 01 01, Lc is 2 and n is 7, which is 5
    // + 2, so there is data but no Ne; one more byte would be read as Le.
    if (b[4] != 0) {
        const std::size_t lc = b[4];
        if (n < 5 + lc || n > 6 + lc) return std::nullopt;
        c.data.assign(b.begin() + 5, b.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        if (n == 6 + lc) c.ne = b[n - 1] == 0 ? 256 : b[n - 1];
        return c;
    }
    // A zero fifth byte marks the extended form.
    c.extended = true;
    if (n == 7) {
        const std::size_t le = (static_cast<std::size_t>(b[5]) << 8) | b[6];
        // For 00 B0 00 00 00 00 00, the extended Le is 0000, which gives Ne 65536.
        c.ne = le == 0 ? 65536 : le;
        return c;
    }
    if (n < 7) return std::nullopt;
    const std::size_t lc = (static_cast<std::size_t>(b[5]) << 8) | b[6];
    // An extended Lc of 0 is rejected. A length of 7 + lc means there is no Le, and 9 + lc means a
    // two-byte Le follows the data.
    if (lc == 0 || (n != 7 + lc && n != 9 + lc)) return std::nullopt;
    c.data.assign(b.begin() + 7, b.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
    if (n == 9 + lc) {
        const std::size_t le = (static_cast<std::size_t>(b[n - 2]) << 8) | b[n - 1];
        c.ne = le == 0 ? 65536 : le;
    }
    return c;
}

std::optional<std::vector<std::pair<std::uint8_t, Bytes>>> dataObjects(ByteView data) {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    std::size_t i = 0;
    while (i < data.size()) {
        // Each object needs at least a tag byte and a length byte.
        if (data.size() - i < 2) return std::nullopt;
        const std::uint8_t tag = data[i++];
        std::size_t n = data[i++];
        // 81 means one length byte follows and 82 means two, because n & 0x0F gives 1 or 2; so 82
        // 01 00 is a length of 256. Any other value above 80 is rejected, while 80 itself reads as
        // a length of 128.
        if (n == 0x81 || n == 0x82) {
            const std::size_t count = n & 0x0F;
            if (data.size() - i < count) return std::nullopt;
            n = 0;
            for (std::size_t k = 0; k < count; ++k) n = (n << 8) | data[i++];
        } else if (n > 0x80) {
            return std::nullopt;
        }
        if (data.size() - i < n) return std::nullopt;
        out.emplace_back(tag,
                         Bytes(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n)));
        i += n;
    }
    return out;
}

Bytes ResponseAPDU::bytes() const {
    Bytes out = data;
    // The status goes high byte first, so 0x6A82 is written as 6A 82.
    out.push_back(static_cast<std::uint8_t>(sw >> 8));
    out.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return out;
}

}  // namespace kyrel::simchip
