/*
 * Builds DER encodings bottom-up. Every helper returns a complete TLV as bytes, and the
 * constructed helpers wrap children that are already encoded, so a structure is written by nesting
 * calls. tlv and length supply the framing that all typed helpers share.
 */
#include "sandbox/chip/document/DerWriter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kyrel::simchip::der {

Bytes length(std::size_t n) {
    // Below 0x80 the length is one byte. Otherwise 300, for example, gives 82 01 2C, where the
    // prefix counts the big-endian bytes that follow.
    if (n < 0x80) return {static_cast<std::uint8_t>(n)};
    Bytes bytes;
    while (n > 0) {
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(n & 0xFF));
        n >>= 8;
    }
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 | bytes.size()));
    return bytes;
}

Bytes tlv(std::uint32_t tag, ByteView content) {
    Bytes out;
    // Only as many tag bytes as the value needs: 0x30 takes one byte, 0x5F1F two.
    if (tag > 0xFFFF) out.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF) out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    Bytes len = length(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes sequence(std::initializer_list<ByteView> elements) {
    return tlv(0x30, concat(elements));
}

Bytes setOf(std::vector<Bytes> elements) {
    // Sorted by vector's lexicographic comparison of the whole encodings.
    std::sort(elements.begin(), elements.end());
    Bytes content;
    for (const Bytes& e : elements) content.insert(content.end(), e.begin(), e.end());
    return tlv(0x31, content);
}

Bytes integer(std::int64_t value) {
    Bytes content;
    // Emits bytes from the low end until what is left is pure sign extension. 128 gives 00 80,
    // -129 gives FF 7F, and 0 gives 00.
    do {
        content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    } while (!(value == 0 && (content.front() & 0x80) == 0) &&
             !(value == -1 && (content.front() & 0x80) != 0));
    return tlv(0x02, content);
}

Bytes unsignedInteger(ByteView magnitude) {
    Bytes content(magnitude.begin(), magnitude.end());
    while (content.size() > 1 && content[0] == 0 && (content[1] & 0x80) == 0) content.erase(content.begin());
    // A set top bit would read as negative, so a zero goes in front. An empty magnitude encodes 0.
    if (content.empty() || (content[0] & 0x80)) content.insert(content.begin(), 0);
    return tlv(0x02, content);
}

Bytes oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t start = 0;
    while (start <= dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string_view::npos) dot = dotted.size();
        arcs.push_back(std::stoull(std::string(dotted.substr(start, dot - start))));
        start = dot + 1;
    }
    if (arcs.size() < 2) throw std::invalid_argument("object identifier needs two arcs");
    Bytes content;
    auto base128 = [&content](std::uint64_t v) {
        Bytes chunk{static_cast<std::uint8_t>(v & 0x7F)};
        for (v >>= 7; v > 0; v >>= 7)
            chunk.insert(chunk.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), chunk.begin(), chunk.end());
    };
    // The first two arcs share one value. For "1.2.840" that is 42 = 2A, then 840 as 86 48 in base
    // 128 with continuation bits.
    base128(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
    return tlv(0x06, content);
}

Bytes octetString(ByteView content) {
    return tlv(0x04, content);
}

Bytes null() {
    return {0x05, 0x00};
}

Bytes explicitTag(int n, ByteView content) {
    // n is ORed into A0, so n from 0 to 31 gives a one-byte tag A0..BF.
    return tlv(static_cast<std::uint32_t>(0xA0 | n), content);
}

}  // namespace kyrel::simchip::der
