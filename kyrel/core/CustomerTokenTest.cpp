/*
 * Tests customer token decoding by building tokens from a fixed encoded header, a payload JSON and
 * a constant signature piece. They check the claims for each API version and the minimal profile a
 * token gives. They also cover payload Base64 handling in both alphabets with and without padding,
 * the rejection of header-unsafe bytes anywhere in a token, and which inputs print the single log
 * line.
 */
#include "kyrel/core/CustomerToken.h"

#include <gtest/gtest.h>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"

namespace kyrel {
namespace {

// Encoded once and shared by every token. Only the payload piece is ever decoded, so its content
// does not matter.
const std::string kHeader = base64UrlEncode(asBytes(R"({"alg":"HS256","typ":"JWT"})"));

std::string token(std::string_view payloadJson) {
    return kHeader + "." + base64UrlEncode(asBytes(payloadJson)) + ".c2lnbmF0dXJl";
}

// The extra "x" member shows that members other than the claims are ignored.
constexpr std::string_view kV2 =
    R"({"user_id":"u-7","exp":1900000000,"profile_id":"p-42","company_id":"c-3","x":1})";
// The v1 form carries the ids as JSON numbers and adds "username".
constexpr std::string_view kV1 =
    R"({"user_id":7,"exp":1900000000,"username":"demo","customer_id":42,"company_id":3})";

TEST(CustomerToken, V2PayloadGivesProfileAndCompanyIds) {
    // A v2 session and a session with no version both read the payload in the v2 form.
    for (auto version : {std::optional(ApiVersions::v2), std::optional<ApiVersions>()}) {
        auto claims = parseCustomerToken(token(kV2), version);
        ASSERT_TRUE(claims);
        EXPECT_EQ(*claims, (jwtTokenModel{"u-7", 1900000000, std::nullopt, "p-42", "c-3"}));
    }
    EXPECT_FALSE(
        parseCustomerToken(token(kV2), ApiVersions::v1));  // "user_id" is text where v1 needs a number
}

TEST(CustomerToken, ProfileBuiltFromTheToken) {
    const std::string text = token(kV2);
    auto profile = customerFromToken(text, ApiVersions::v2);
    ASSERT_TRUE(profile);
    CustomerResponseModel expected;
    expected.id = "p-42";
    expected.companyID = "c-3";
    expected.token = text;
    expected.rules = std::vector<KYCRuleModel>{};
    expected.missingRules = std::vector<KYCRuleModel>{};
    EXPECT_EQ(*profile, expected);
    EXPECT_FALSE(customerFromToken(text, ApiVersions::v1));
    // The v1 numeric customer_id 42 becomes the profile id text "42".
    EXPECT_EQ(customerFromToken(token(kV1), ApiVersions::v1)->id, "42");
}

TEST(CustomerToken, V1PayloadGivesDecimalTexts) {
    auto claims = parseCustomerToken(token(kV1), ApiVersions::v1);
    ASSERT_TRUE(claims);
    // Numeric v1 ids become decimal texts: user_id 7 gives "7" and company_id 3 gives "3".
    EXPECT_EQ(*claims, (jwtTokenModel{"7", 1900000000, "demo", "42", "3"}));
    EXPECT_FALSE(parseCustomerToken(token(kV1), ApiVersions::v2));
}

// Every claim is required with its JSON type: a missing member, a text or fractional exp, a
// numeric profile_id, an array or non-JSON all fail.
TEST(CustomerToken, MissingOrMistypedClaimsGiveNoProfile) {
    const char* payloads[] = {
        R"({"user_id":"u","exp":1,"profile_id":"p"})",                     // no company_id
        R"({"user_id":"u","exp":"1","profile_id":"p","company_id":"c"})",  // exp as text
        R"({"user_id":"u","exp":1.5,"profile_id":"p","company_id":"c"})",
        R"({"user_id":"u","exp":1,"profile_id":7,"company_id":"c"})",
        R"(["u"])",
        "not json",
    };
    for (const char* p : payloads) {
        EXPECT_FALSE(parseCustomerToken(token(p), ApiVersions::v2)) << p;
    }
}

TEST(CustomerToken, PayloadSegmentDecodingAndPadding) {
    // Unpadded payload texts with remainders 0, 2 and 3, and their padded standard forms.
    const std::string json = R"({"user_id":"u","exp":1,"profile_id":"p","company_id":"c"})";
    // Adding 0 to 2 spaces changes the byte count, so the unpadded base64url length leaves
    // different remainders mod 4. The padded standard form of each must decode too.
    for (std::size_t pad = 0; pad < 3; ++pad) {
        const std::string padded = json + std::string(pad, ' ');  // vary the encoded length
        const std::string unpaddedUrl = base64UrlEncode(asBytes(padded));
        const std::string standard = base64Encode(asBytes(padded));
        SCOPED_TRACE(unpaddedUrl.size() % 4);
        EXPECT_TRUE(parseCustomerToken("h." + unpaddedUrl + ".s", std::nullopt));
        EXPECT_TRUE(parseCustomerToken("h." + standard + ".s", std::nullopt));
    }
    // Payloads whose base64url text holds "-" and "_".
    for (const char* id : {"~~~", "u~?"}) {
        const std::string withUrlChars =
            std::string(R"({"user_id":")") + id + R"(","exp":1,"profile_id":"p","company_id":"c"})";
        const std::string encoded = base64UrlEncode(asBytes(withUrlChars));
        // Guards the premise that the chosen ids really produce "-" or "_" in the encoded text.
        ASSERT_NE(encoded.find_first_of("-_"), std::string::npos);
        auto claims = parseCustomerToken("h." + encoded + ".s", std::nullopt);
        ASSERT_TRUE(claims);
        EXPECT_EQ(claims->user_id, id);
    }

    // A token that would go out cut short or raw in a header: a NUL, a control byte or a
    // non-ASCII byte anywhere, even in the signature piece, which is never decoded.
    const std::string good = token(kV2);
    ASSERT_TRUE(customerTokenPayload(good));
    // Each bad token is a valid token with one unsafe byte appended after the signature piece, so
    // only the byte rule can reject it.
    for (const std::string& bad : {good + std::string(1, '\0') + "x", good + "\t", good + "\x7f", good + "\xc3\xb6"}) {
        EXPECT_FALSE(customerTokenPayload(bad)) << bad.size();
        EXPECT_FALSE(customerFromToken(bad, ApiVersions::v2));
    }

    // A remainder of 1 cannot be Base64.
    EXPECT_FALSE(customerTokenPayload("h.eyJhI.s"));
    // A space inside the payload piece makes it fail to decode.
    EXPECT_FALSE(customerTokenPayload("h.eyJ hIjoxfQ.s"));  // white space
}

// Only a token with no "." at all prints a line. An empty token and tokens with too few non-empty
// pieces fail silently.
TEST(CustomerToken, SegmentRulesAndTheOnlyPrintedLine) {
    {
        testing::LogCapture log;
        EXPECT_FALSE(customerTokenPayload(""));
        EXPECT_TRUE(log.lines().empty());
    }
    {
        testing::LogCapture log;
        EXPECT_FALSE(customerTokenPayload("abcdef"));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"JWT Parser: Customer JWT token must be provided"});
    }
    testing::LogCapture log;
    for (const char* t : {".", "abc.", ".abc", "..abc.."}) {
        EXPECT_FALSE(customerTokenPayload(t)) << t;
    }
    EXPECT_TRUE(log.lines().empty());
    // Empty pieces are dropped: the payload is the second non-empty piece.
    const std::string payload = base64UrlEncode(asBytes(kV2));
    // The empty pieces are skipped, so "h" is the first piece and the payload is the second.
    EXPECT_TRUE(parseCustomerToken("..h.." + payload, ApiVersions::v2));
    // Claim values must never reach the log.
    EXPECT_FALSE(log.contains("p-42"));
}

}  // namespace
}  // namespace kyrel
