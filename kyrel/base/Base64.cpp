/*
 * Encodes and strictly decodes Base64 in the standard and URL-safe alphabets. Both directions
 * share one encoder and one decoder, parameterised by alphabet, reverse table and padding rule.
 * The reverse tables are built at compile time, with -1 marking every byte outside the alphabet,
 * so one sign test in the decoder rejects stray characters, '=' in the body, and whitespace.
 */
#include "kyrel/base/Base64.h"

#include <array>

namespace kyrel {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

// Every entry starts at -1; only the 64 alphabet characters get their index, so '=' and everything
// else stay invalid.
constexpr DecodeTable makeTable(const char* alphabet) {
    DecodeTable t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr DecodeTable kStandardTable = makeTable(kStandard);
constexpr DecodeTable kUrlTable = makeTable(kUrl);

std::string encode(ByteView in, const char* alphabet, bool pad) {
    std::string out;
    // Four characters for every three bytes, with the last group rounded up. For example, four
    // bytes need 8 characters.
    out.resize((in.size() + 2) / 3 * 4);
    const std::uint8_t* p = in.data();
    char* o = out.data();
    std::size_t full = in.size() / 3 * 3;
    for (std::size_t i = 0; i < full; i += 3, o += 4) {
        std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    std::size_t rest = in.size() - full;
    if (rest) {
        // A single trailing byte 0x4D gives v=0x4D0000, indexes 19 and 16, and so "TQ==".
        std::uint32_t v = std::uint32_t(p[full]) << 16 | (rest == 2 ? std::uint32_t(p[full + 1]) << 8 : 0);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    if (!pad) {
        // Drop the '=' padding: one for two trailing bytes, two for one.
        std::size_t padding = rest ? 3 - rest : 0;
        out.erase(out.size() - padding);
    }
    return out;
}

// Decodes `text`; `padding` says whether '=' padding is required (true) or optional.
std::optional<Bytes> decode(std::string_view text, const DecodeTable& table, bool paddingRequired) {
    std::size_t padCount = 0;
    while (padCount < text.size() && padCount < 2 && text[text.size() - 1 - padCount] == '=') ++padCount;
    std::string_view body = text.substr(0, text.size() - padCount);
    if (paddingRequired || padCount > 0) {
        if (text.size() % 4 != 0) return std::nullopt;
    }
    if (body.size() % 4 == 1) return std::nullopt;
    if (padCount > 0 && (body.size() + padCount) % 4 != 0) return std::nullopt;

    Bytes out;
    // A partial group of r characters yields r-1 bytes. For example, a 6-character body gives
    // 3+1=4 bytes.
    out.resize(body.size() / 4 * 3 + (body.size() % 4 == 0 ? 0 : body.size() % 4 - 1));
    const auto* s = reinterpret_cast<const unsigned char*>(body.data());
    std::uint8_t* o = out.data();
    std::size_t full = body.size() / 4 * 4;
    for (std::size_t i = 0; i < full; i += 4, o += 3) {
        int a = table[s[i]], b = table[s[i + 1]], c = table[s[i + 2]], d = table[s[i + 3]];
        // The -1 from the table stays negative through the OR, so one test catches any invalid
        // character in the group.
        if ((a | b | c | d) < 0) return std::nullopt;
        std::uint32_t v =
            std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        o[0] = std::uint8_t(v >> 16);
        o[1] = std::uint8_t(v >> 8);
        o[2] = std::uint8_t(v);
    }
    std::size_t rest = body.size() - full;
    if (rest) {
        int a = table[s[full]], b = table[s[full + 1]], c = rest == 3 ? table[s[full + 2]] : 0;
        if ((a | b | c) < 0) return std::nullopt;
        std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        // Bits past the last whole byte must be zero (canonical encoding).
        if (rest == 2 && (v & 0xFFFF)) return std::nullopt;
        if (rest == 3 && (v & 0xFF)) return std::nullopt;
        o[0] = std::uint8_t(v >> 16);
        if (rest == 3) o[1] = std::uint8_t(v >> 8);
    }
    return out;
}

}  // namespace

std::string base64Encode(ByteView bytes) {
    return encode(bytes, kStandard, true);
}
std::optional<Bytes> base64Decode(std::string_view text) {
    return decode(text, kStandardTable, true);
}
std::string base64UrlEncode(ByteView bytes) {
    return encode(bytes, kUrl, false);
}
std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return decode(text, kUrlTable, false);
}

// The URL table is tried first, then the standard one. Each table maps only its own two extra
// symbols, so a text mixing '-' with '+' fails both.
std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text) {
    if (auto v = decode(text, kUrlTable, false)) return v;
    return decode(text, kStandardTable, false);
}

}  // namespace kyrel
