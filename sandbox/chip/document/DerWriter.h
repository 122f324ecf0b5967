#pragma once

// A small DER writer for the simulated document's files. It is kept apart from
// the SDK's parsers so a mistake in one cannot hide in the other.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip::der {

// The encoded length (short form, or long form with the fewest bytes).
Bytes length(std::size_t n);
// A TLV with a tag of one to three bytes, written big-endian (0x61, 0x5F1F, 0x7F61).
Bytes tlv(std::uint32_t tag, ByteView content);
Bytes concat(std::initializer_list<ByteView> parts);
Bytes sequence(std::initializer_list<ByteView> elements);
// SET OF with its elements in DER order (sorted by their encodings).
Bytes setOf(std::vector<Bytes> elements);
Bytes integer(std::int64_t value);
// An INTEGER from unsigned big-endian magnitude bytes.
Bytes unsignedInteger(ByteView magnitude);
Bytes oid(std::string_view dotted);
Bytes octetString(ByteView content);
Bytes null();
// [n] EXPLICIT (constructed, context-specific).
Bytes explicitTag(int n, ByteView content);

}  // namespace kyrel::simchip::der
