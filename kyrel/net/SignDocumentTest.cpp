/*
 * Checks the Signature HMAC against known vectors, the Base64 length each algorithm yields, and
 * that binary bodies change the result.
 */
#include "kyrel/net/SignDocument.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

TEST(SignDocumentTest, KnownVectors) {
    // Reference values computed independently (Python hmac/hashlib).
    EXPECT_EQ(SignDocument::generateHMACSignature("secr\xC3\xA9t", "POST", "/api/v2/questionnaire/answer",
                                                  std::string_view("[]")),
              "+nAn5EGGAAcg3b0nTDlo6ti4OD8f0qcjfiwFva+gAps=");
    // The path is signed as given, without URL encoding, and an empty body still contributes its
    // leading separator.
    EXPECT_EQ(SignDocument::generateHMACSignature("secr\xC3\xA9t", "GET", "/a b", std::string_view()),
              "A1DuDU1mvO5kjaymQ9SxxoqTgWdO6py4/GGSkPjVxLg=");
}

TEST(SignDocumentTest, LengthsPerAlgorithm) {
    using A = SignDocument::HMACAlgo;
    // Each pair is an algorithm and its Base64 length, 4·ceil(n/3) for an n-byte MAC. For example,
    // SHA224's 28 bytes make 10 groups, so 40 characters; SHA256's 32 bytes make 44.
    for (auto [algo, chars] : std::vector<std::pair<A, std::size_t>>{{A::MD5, 24},
                                                                     {A::SHA1, 28},
                                                                     {A::SHA224, 40},
                                                                     {A::SHA256, 44},
                                                                     {A::SHA384, 64},
                                                                     {A::SHA512, 88}}) {
        // An empty secret is a valid HMAC key; the signer passes a non-null placeholder pointer
        // for it.
        auto sig = SignDocument::generateHMACSignature("", "GET", "/", std::string_view(), algo);
        EXPECT_EQ(sig.size(), chars);
    }
}

TEST(SignDocumentTest, BinaryBodiesAreSignedOverTheirBytes) {
    // The two bodies differ only in their last byte and contain a zero byte, so a signer that
    // stopped at a NUL or ignored the body would produce equal signatures.
    const Bytes a = {0xFF, 0xD8, 0x00, 0x01};
    const Bytes b = {0xFF, 0xD8, 0x00, 0x02};
    auto none = SignDocument::generateHMACSignature("k", "POST", "/api/v2/document", std::string_view());
    auto sa = SignDocument::generateHMACSignature("k", "POST", "/api/v2/document", ByteView(a));
    auto sb = SignDocument::generateHMACSignature("k", "POST", "/api/v2/document", ByteView(b));
    EXPECT_NE(sa, none);  // a binary body is authenticated, not signed as empty
    EXPECT_NE(sa, sb);
}

}  // namespace
}  // namespace kyrel
