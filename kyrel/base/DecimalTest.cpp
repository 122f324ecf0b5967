/*
 * Checks decimalInteger through both overloads against a table of accepted and refused texts,
 * including both 64-bit limits and the values one past each. It then checks decimalText on edge
 * values, its absent case, and that its output reads back to the same number.
 */
#include "kyrel/base/Decimal.h"

#include <gtest/gtest.h>

#include <limits>

namespace kyrel {
namespace {

TEST(Decimal, IntegerTextIsReadStrictly) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Accepted rows come first; a row with {} expects the text to be refused.
    const Row rows[] = {
        {"3", 3},
        {"+3", 3},
        {"-2", -2},
        {"007", 7},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"", {}},
        {" 3", {}},
        {"3 ", {}},
        {"3.0", {}},
        {"+", {}},
        {"-", {}},
        {"abc", {}},
        {"3a", {}},
        {"+-3", {}},
        {"--3", {}},
        {"0x1", {}},
        {"9223372036854775808", {}},
        {"-9223372036854775809", {}},
        {"\xd9\xa3", {}},  // a non-ASCII digit
    };
    for (const auto& row : rows) {
        // The quotes in the message make leading and trailing spaces visible in a failure.
        EXPECT_EQ(decimalInteger(std::string_view(row.text)), row.value) << '"' << row.text << '"';
        // The optional overload must agree with the string_view overload on every row.
        EXPECT_EQ(decimalInteger(std::optional<std::string>(row.text)), row.value) << '"' << row.text << '"';
    }
    EXPECT_FALSE(decimalInteger(std::optional<std::string>()));
}

TEST(Decimal, NumbersBecomePlainDecimalText) {
    EXPECT_EQ(decimalText(42), "42");
    EXPECT_EQ(decimalText(-7), "-7");
    EXPECT_EQ(decimalText(0), "0");
    EXPECT_EQ(decimalText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(decimalText(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(decimalText(std::optional<std::int64_t>()), std::nullopt);
    // Every text it writes reads back to the same number.
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{123456789012}})
        EXPECT_EQ(decimalInteger(std::string_view(decimalText(v))), v);
}

}  // namespace
}  // namespace kyrel
