/*
 * Checks strict hex decoding, UTF-8 validation against a table of valid and invalid sequences, and
 * the crypto helpers. The helpers are checked against fixed digests, an HMAC known answer, the
 * lengths of random output and the layout of a UUID.
 */
#include "kyrel/base/Bytes.h"
#include "kyrel/base/Crypto.h"
#include "kyrel/base/Utf8.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

TEST(Hex, RoundTripAndStrictness) {
    EXPECT_EQ(toHex(Bytes{0x00, 0x0a, 0xff}), "000aff");
    EXPECT_EQ(toHex(Bytes{0x00, 0x0a, 0xff}, true), "000AFF");
    EXPECT_EQ(fromHex("000aFF"), (Bytes{0x00, 0x0a, 0xff}));
    // Each case is refused for a different reason: odd length, non-hex letters, and an embedded
    // space.
    EXPECT_FALSE(fromHex("abc"));
    EXPECT_FALSE(fromHex("zz"));
    EXPECT_FALSE(fromHex("0a 0b"));
}

TEST(Utf8, Validation) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa7", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},
        {"\xff", false},
    };
    // The failure message carries the text as hex, so unprintable bytes can be read.
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << toHex(asBytes(text));
}

TEST(Crypto, KnownDigestsAndHmac) {
    using crypto::DigestAlgorithm;
    auto abc = asBytes("abc");
    EXPECT_EQ(toHex(crypto::digest(DigestAlgorithm::SHA1, abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(toHex(crypto::digest(DigestAlgorithm::SHA224, abc)),
              "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(toHex(crypto::digest(DigestAlgorithm::SHA256, abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA-384 and SHA-512 are checked only by their output lengths, 48 and 64 bytes.
    EXPECT_EQ(crypto::digest(DigestAlgorithm::SHA384, abc).size(), 48u);
    EXPECT_EQ(crypto::digest(DigestAlgorithm::SHA512, abc).size(), 64u);
    // RFC 4231 test case 2
    EXPECT_EQ(toHex(crypto::hmac(DigestAlgorithm::SHA256, asBytes("Jefe"),
                                 asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(crypto::randomBytes(32).size(), 32u);
    // Two independent 16-byte draws are equal only with negligible probability.
    EXPECT_NE(crypto::randomBytes(16), crypto::randomBytes(16));
    auto uuid = crypto::randomUuid();
    // 32 hex digits plus four hyphens give 36 characters.
    EXPECT_EQ(uuid.size(), 36u);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which randomUuid sets to 4
    // through b[6].
    EXPECT_EQ(uuid[14], '4');
}

}  // namespace
}  // namespace kyrel
