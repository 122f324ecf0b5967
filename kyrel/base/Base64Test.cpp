/*
 * Runs every text in one table through both the standard and the URL-safe decoder and compares
 * each result with the row's expected bytes or refusal. It then checks that encoding round-trips
 * for inputs of 0 to 69 bytes through both alphabets and the alphabet-detecting decoder. A last
 * test checks that the detecting decoder refuses a text that mixes the two alphabets.
 */
#include "kyrel/base/Base64.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

struct Case {
    const char* text;
    std::optional<const char*> standard;  // decoded bytes, or nullopt when refused
    // The expected result of base64UrlDecode, with the same convention as the standard column.
    std::optional<const char*> url;
};

TEST(Base64, DecodingTable) {
    const Case cases[] = {
        {"", "", ""},
        {"Zg==", "f", "f"},
        {"Zg", std::nullopt, "f"},  // padding is required only in the standard form
        {"Zm8=", "fo", "fo"},
        {"Zm9v", "foo", "foo"},
        {"Zm9vYmFy", "foobar", "foobar"},
        {"Zg=", std::nullopt, std::nullopt},  // wrong padding length
        {"Zg===", std::nullopt, std::nullopt},
        {"Z===", std::nullopt, std::nullopt},
        {"Zh==", std::nullopt, std::nullopt},  // non-zero trailing bits
        {"Zm9v\n", std::nullopt, std::nullopt},
        {"Zm 9v", std::nullopt, std::nullopt},
        {"Zg==Zg==", std::nullopt, std::nullopt},  // padding in the middle
        {"+/+/", "\xfb\xff\xbf", std::nullopt},
        {"-_-_", std::nullopt, "\xfb\xff\xbf"},
        {"Z", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = base64Decode(c.text);
        // ASSERT ends the test when acceptance differs, so the lines below never dereference an
        // empty expected value.
        ASSERT_EQ(s.has_value(), c.standard.has_value());
        if (s) {
            EXPECT_EQ(toString(*s), *c.standard);
        }
        auto u = base64UrlDecode(c.text);
        ASSERT_EQ(u.has_value(), c.url.has_value());
        if (u) {
            EXPECT_EQ(toString(*u), *c.url);
        }
    }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
    Bytes data;
    // Lengths 0 to 69 cover each remainder modulo 3 many times, so every padding case is
    // exercised, and the first pass checks empty input.
    for (int n = 0; n < 70; ++n) {
        auto s = base64Encode(data);
        EXPECT_EQ(s.size() % 4, 0u);
        EXPECT_EQ(base64Decode(s), data);
        auto u = base64UrlEncode(data);
        EXPECT_EQ(u.find('='), std::string::npos);
        EXPECT_EQ(base64UrlDecode(u), data);
        // The detecting decoder must take both the unpadded URL form and the padded standard form.
        EXPECT_EQ(base64DecodeAnyAlphabet(u), data);
        EXPECT_EQ(base64DecodeAnyAlphabet(s), data);
        // The cast wraps modulo 256: n=0 gives 200, n=1 gives 237, n=2 gives 274-256=18.
        data.push_back(static_cast<std::uint8_t>(n * 37 + 200));
    }
    // "foob" is 4 bytes, 4 mod 3 = 1, leaving a one-byte group that needs two '='.
    EXPECT_EQ(base64Encode(toBytes("foob")), "Zm9vYg==");
}

TEST(Base64, AnyAlphabetRefusesMixedAlphabets) {
    // '+' belongs only to the standard alphabet and '_' only to the URL one.
    EXPECT_FALSE(base64DecodeAnyAlphabet("+_+_").has_value());
    EXPECT_EQ(base64DecodeAnyAlphabet("-_-_"), base64DecodeAnyAlphabet("+/+/"));
}

}  // namespace
}  // namespace kyrel
