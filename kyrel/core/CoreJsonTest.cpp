// JSON forms of the core records: the error record, the two status enumerations, the document
// access data and the captured image store.
#include <gtest/gtest.h>

#include "kyrel/base/JsonCodec.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/core/NviModel.h"
#include "kyrel/model/StatusTypes.h"

namespace kyrel {
namespace {
// A wrapper record, so that each enumeration can be decoded and encoded as an array of its text
// forms.
struct Statuses {
    std::vector<DocumentStatus> doc;
    std::vector<ProfileStatus> profile;
};
}  // namespace
}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::Statuses);
// Both members are optional, so an input may carry either array alone.
KYREL_JSON_FIELDS(kyrel::Statuses, optional("doc", &Statuses::doc), optional("profile", &Statuses::profile))

namespace kyrel {
namespace {

// Every KyrelError member is optional. "{}" decodes to a default error and encodes back to "{}". A
// null member reads as absent, unknown members such as "x" are ignored, and absent members are
// left out on encoding.
TEST(CoreJson, KyrelErrorMembersAreOptionalAndOmittedWhenAbsent) {
    auto empty = json::decode<KyrelError>("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, KyrelError());
    EXPECT_EQ(json::encode(*empty).value(), "{}");

    auto codeOnly = json::decode<KyrelError>(R"({"error_code": 10404, "error_message": null, "x": 1})");
    ASSERT_TRUE(codeOnly.ok());
    EXPECT_EQ(codeOnly->error_code, 10404);
    EXPECT_EQ(codeOnly->error_message, std::nullopt);
    EXPECT_EQ(json::encode(*codeOnly).value(), R"({"error_code":10404})");

    EXPECT_EQ(json::encode(KyrelErrorFactory::noConfigurationLoaded()).value(),
              R"({"error_code":10400,"error_message":"No configuration loaded"})");
    // The error code must be a JSON integer: the text "10404" and the fraction 1.5 are both
    // rejected.
    EXPECT_FALSE(json::decode<KyrelError>(R"({"error_code": "10404"})").ok());
    EXPECT_FALSE(json::decode<KyrelError>(R"({"error_code": 1.5})").ok());

    // Unlike KyrelError, APIError requires "messageCode", so an empty object fails.
    EXPECT_FALSE(json::decode<APIError>("{}").ok());  // "messageCode" is required
    EXPECT_EQ(json::decode<APIError>(R"({"messageCode":"E1"})")->messageCode, "E1");
}

// Document statuses use underscores and profile statuses use spaces, as in "PENDING_REVIEW"
// against "PENDING REVIEW". Each enumeration rejects the other's text.
TEST(CoreJson, StatusesCodeAsTheirTextAndRejectOthers) {
    auto decoded = json::decode<Statuses>(
        R"({"doc":["PENDING_REVIEW","AUTOMATICALLY_REJECTED"],"profile":["PENDING REVIEW","TEMPORARY APPROVAL EXPIRED"]})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->doc,
              (std::vector{DocumentStatus::PENDING_REVIEW, DocumentStatus::AUTOMATICALLY_REJECTED}));
    EXPECT_EQ(decoded->profile,
              (std::vector{ProfileStatus::PENDING_REVIEW, ProfileStatus::TEMPORARY_APPROVAL_EXPIRED}));
    EXPECT_EQ(
        json::encode(*decoded).value(),
        R"({"doc":["PENDING_REVIEW","AUTOMATICALLY_REJECTED"],"profile":["PENDING REVIEW","TEMPORARY APPROVAL EXPIRED"]})");

    auto wrongDoc = json::decode<Statuses>(R"({"doc":["PENDING REVIEW"]})");
    ASSERT_FALSE(wrongDoc.ok());
    // The error path names the member and the index of the failing element.
    EXPECT_EQ(wrongDoc.error().path, "doc[0]");
    EXPECT_FALSE(json::decode<Statuses>(R"({"profile":["PENDING_REVIEW"]})").ok());
}

// An extra "documentNoCD" in the input is not decoded, and without check digits getMRZ gives no
// value. Encoding writes only the three base fields.
TEST(CoreJson, NviModelCodesOnlyItsThreeBaseFields) {
    auto decoded = json::decode<NviModel>(
        R"({"documentNo":"L898902C3","dateOfBirth":"740812","dateOfExpire":"120415","documentNoCD":"6"})");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->documentNo, "L898902C3");
    EXPECT_EQ(decoded->documentNoCD, std::nullopt);
    EXPECT_EQ(decoded->getMRZ(), std::nullopt);  // no check digits: no key text

    const NviModel nvi("L898902C3", "740812", "120415");
    EXPECT_EQ(json::encode(nvi).value(),
              R"({"documentNo":"L898902C3","dateOfBirth":"740812","dateOfExpire":"120415"})");
}

// Pages set in the order 1, 0 are written with keys "0", "1".
TEST(CoreJson, DocImageForm) {
    DocImage store;
    store.setPage(1, "YmFjaw==");
    store.setPage(0, "ZnJvbnQ=");
    EXPECT_EQ(store.toJson().value(), R"({"imageObj":{"0":"ZnJvbnQ=","1":"YmFjaw=="}})");

    DocImage loaded;
    // Success is reported as no error. The read-back orders pages by number and prefixes each with
    // the JPEG data-URL header.
    EXPECT_EQ(loaded.loadJson(R"({"imageObj":{"1":"Yg==","0":"YQ=="}})"), std::nullopt);
    EXPECT_EQ(loaded.getImagesAsBase64(),
              (std::vector<std::string>{"data:image/jpeg;base64,YQ==", "data:image/jpeg;base64,Yg=="}));

    // Each input fails: no "imageObj", a non-numeric key, trailing characters, a non-text page, a
    // number beyond int, a negative key and a leading "+".
    for (const char* bad : {"{}", R"({"imageObj":{"x":"YQ=="}})", R"({"imageObj":{"1a":"YQ=="}})",
                            R"({"imageObj":{"0":1}})", R"({"imageObj":{"99999999999":"YQ=="}})",
                            R"({"imageObj":{"-1":"YQ=="}})", R"({"imageObj":{"+1":"YQ=="}})"}) {
        EXPECT_NE(loaded.loadJson(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(loaded.count(), 2u);  // a failed load leaves the store as it was
}

}  // namespace
}  // namespace kyrel
