#pragma once
// The hash of a large object's member index (kyrel/base/Json.cpp), exposed for tests: in a header
// of its own so that no record's codec depends on it.

#include <cstdint>
#include <string_view>

namespace kyrel::json::detail {

/// The hash the member index gives a key: SipHash-1-3 under the 128-bit key whose bytes are `k0`
/// then `k1`, each little-endian. The index itself keys it once per process, at random.
std::uint64_t memberKeyHash(std::uint64_t k0, std::uint64_t k1, std::string_view text);

/// Tests only: the key the member index hashes under in this process, as `k0` and `k1` above
/// (drawn at this call if no large object drew it yet).
struct MemberIndexKey {
    std::uint64_t k0;
    std::uint64_t k1;
};
MemberIndexKey memberIndexKey();

/// Tests only: the hash the member index gives `text` in this process, by the call the index makes.
std::uint64_t memberIndexHash(std::string_view text);

}  // namespace kyrel::json::detail
