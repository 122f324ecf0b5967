#pragma once
// Object keys that all share one std::hash value (tests and benchmarks only): what a hostile
// server would send to make a hash index of the members probe one chain.
//
// libstdc++ hashes a 64-bit string with _Hash_bytes, a Murmur-style hash of fixed seed. Each
// 8-byte block b goes into the state as h = (h ^ mix(b)) * m, with mix(b) = shiftMix(b * m) * m,
// where m is odd (so it has an inverse modulo 2^64) and shiftMix(v) = v ^ (v >> 47) undoes
// itself. So every step can be undone: from any state and any first block, the second block
// that leads to a chosen state is mix^-1((state * m^-1) ^ h1), h1 being the state after the
// first. Keys that reach one state after their last block end with one hash. Keys are kept to
// printable ASCII other than '"' and '\' so that they go into JSON text as they are: about one
// second block in 3,300 qualifies. To make n keys from some 2*sqrt(n) such searches rather than
// n, a key is two 16-byte halves: every first half leads from the start to one state, every
// second half from there to another, so any first half with any second half shares the hash.
//
// Header only, inline: the benchmarks include it without linking the test support library.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kyrel::testing {

namespace onehash {

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;  // libstdc++'s _Hash_bytes multiplier
constexpr std::uint64_t kSeed = 0xc70f6907ULL;         // and the seed std::hash gives it

constexpr std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;  // right in its lowest 3 bits; each step doubles the right bits
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
}
constexpr std::uint64_t kMulInverse = inverse(kMul);
static_assert(kMul * kMulInverse == 1);

constexpr std::uint64_t shiftMix(std::uint64_t v) {
    return v ^ (v >> 47);
}
constexpr std::uint64_t mix(std::uint64_t block) {
    return shiftMix(block * kMul) * kMul;
}
constexpr std::uint64_t unmix(std::uint64_t mixed) {
    return shiftMix(mixed * kMulInverse) * kMulInverse;
}

inline bool printable(std::uint64_t block) {
    bool all = true;  // no early exit: a branch per byte would mispredict at every try
    for (int i = 0; i < 8; ++i) {
        const auto c = static_cast<unsigned char>(block >> (8 * i));
        all &= (c >= 0x20) & (c <= 0x7e) & (c != '"') & (c != '\\');
    }
    return all;
}

/// `count` distinct 16-byte printable blocks that each lead from state `from` to state `to`.
inline std::vector<std::string> halves(std::uint64_t from, std::uint64_t to, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
    std::vector<std::string> found;
    found.reserve(count);
    for (std::uint64_t n = 0; found.size() < count; ++n) {
        char half[16];
        for (std::size_t i = 0; i < 8; ++i) half[i] = kDigits[(n >> (6 * i)) & 63];  // n in base 64
        std::uint64_t first;
        std::memcpy(&first, half, 8);
        const std::uint64_t second = unmix((to * kMulInverse) ^ ((from ^ mix(first)) * kMul));
        if (!printable(second)) continue;
        std::memcpy(half + 8, &second, 8);
        found.emplace_back(half, sizeof half);
    }
    return found;
}

}  // namespace onehash

constexpr std::size_t kOneHashKeyLength = 32;

/// `count` distinct 32-character keys of printable ASCII, all with one std::hash value where
/// std::hash is libstdc++'s on a little-endian 64-bit machine (the benchmark checks that it is).
inline std::vector<std::string> oneHashKeys(std::size_t count) {
    using namespace onehash;
    std::size_t side = 1;
    while (side * side < count) ++side;
    const std::uint64_t start = kSeed ^ (kOneHashKeyLength * kMul);
    constexpr std::uint64_t kMiddle = 0x6b7972656c4b6579ULL;  // any states will do
    constexpr std::uint64_t kEnd = 0x6f6e652068617368ULL;
    const std::vector<std::string> firsts = halves(start, kMiddle, side);
    const std::vector<std::string> seconds = halves(kMiddle, kEnd, side);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; keys.size() < count; ++i) keys.push_back(firsts[i / side] + seconds[i % side]);
    return keys;
}

/// `count` distinct keys of the same length as oneHashKeys(), as a server would name members.
inline std::vector<std::string> ordinaryKeys(std::size_t count) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char key[kOneHashKeyLength + 1];
        std::snprintf(key, sizeof key, "member-%025zu", i);
        keys.emplace_back(key);
    }
    return keys;
}

}  // namespace kyrel::testing
