/*
 * Pins down the JSON rules of NetworkError and SocketData, and how HTTPMethod values compare.
 */
#include "kyrel/net/NetworkModels.h"

#include <gtest/gtest.h>

#include "kyrel/net/HTTPMethod.h"

namespace kyrel {
namespace {

TEST(NetworkModelsTest, NetworkErrorJson) {
    // Both NetworkError keys are optional, so an empty object decodes to a default value, and a
    // default value encodes back to "{}" because absent fields are omitted.
    EXPECT_EQ(NetworkError::fromJson("{}"), (NetworkError{}));
    EXPECT_EQ(NetworkError{}.toJson(), "{}");
    EXPECT_EQ(NetworkError::fromJson(R"({"error_code":404})"), (NetworkError{404, std::nullopt}));
    // An explicit null reads the same as an absent key.
    EXPECT_EQ(NetworkError::fromJson(R"({"error_code":null,"error_message":"x"})"),
              (NetworkError{std::nullopt, "x"}));
    // A non-integer error_code (fraction, string or boolean), a non-string message, or input that
    // is not an object is refused.
    for (const char* bad : {R"({"error_code":4.5})", R"({"error_code":"404"})", R"({"error_code":true})",
                            R"({"error_message":1})", "[]", "nope"})
        EXPECT_FALSE(NetworkError::fromJson(bad)) << bad;
    EXPECT_EQ((NetworkError{10501, "Connection Error"}).toJson(),
              R"({"error_code":10501,"error_message":"Connection Error"})");
}

TEST(NetworkModelsTest, SocketDataNeedsItsMessage) {
    // Unlike NetworkError, SocketData's message is required.
    EXPECT_FALSE(SocketData::fromJson("{}"));
    EXPECT_EQ(SocketData::fromJson(R"({"message":"hi"})")->message, "hi");
    EXPECT_EQ(SocketData{"hi"}.toJson(), R"({"message":"hi"})");
}

TEST(NetworkModelsTest, MethodsCompareByRawText) {
    // Methods compare by exact raw text, so case matters.
    EXPECT_EQ(HTTPMethod("GET"), HTTPMethod::get);
    EXPECT_NE(HTTPMethod("get"), HTTPMethod::get);
    EXPECT_EQ(HTTPMethod::delete_.rawValue, "DELETE");
}

}  // namespace
}  // namespace kyrel
