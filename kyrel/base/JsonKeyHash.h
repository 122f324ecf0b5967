#pragma once
// The hash of a large object's member index (kyrel/base/Json.cpp), exposed for tests: in a header
// of its own so that no record's codec depends on it.

#include <cstdint>
#include <string_view>

namespace kyrel::json::detail {

/// The hash the member index gives a key: SipHash-1-3 under the 128-bit key whose bytes are `k0`
/// then `k1`, each little-endian. The index itself keys it once per process, at random.
std::uint64_t memberKeyHash(std::uint64_t k0, std::uint64_t k1, std::string_view text);

}  // namespace kyrel::json::detail
