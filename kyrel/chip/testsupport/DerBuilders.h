/*
 * Builds DER encodings for tests. tlv writes a tag, a definite length and the value, and the other
 * helpers build on it: cat joins encodings, integer wraps raw bytes as an INTEGER (tag 0x02),
 * entry wraps the joined parts in a SEQUENCE (tag 0x30), and oid hands dotted text to the
 * library's OID encoder.
 */
#pragma once
// Small DER builders for security-info test files (tag, definite length, value).

#include <initializer_list>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/OpenSSLUtils.h"

namespace kyrel::testing {

inline Bytes tlv(std::uint8_t tag, const Bytes& value) {
    Bytes out{tag};
    // Lengths below 128 use the short form. Up to 255, 0x81 is followed by one length byte; above
    // that, 0x82 is followed by two big-endian bytes. For example, a 300-byte value gets 82 01 2C.
    if (value.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else if (value.size() <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(value.size())});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(value.size() >> 8),
                               static_cast<std::uint8_t>(value.size())});
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes oid(const std::string& text) {
    return nfc::OpenSSLUtils::asn1EncodeOID(text);
}
inline Bytes integer(std::initializer_list<std::uint8_t> bytes) {
    return tlv(0x02, Bytes(bytes));
}
inline Bytes entry(std::initializer_list<Bytes> parts) {
    return tlv(0x30, cat(parts));
}

}  // namespace kyrel::testing
