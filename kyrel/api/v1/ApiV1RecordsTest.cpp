/*
 * Tests the API v1 wire records in three ways: how strictly they decode, how they convert to and
 * from the domain models through fromApiV1 and toApiV1, and which keys they encode in which order.
 * On decode, absent or null keys stay absent and values of the wrong JSON kind fail. On
 * conversion, integer ids become decimal text and back. The helpers encoded and decodes wrap
 * kyrel::json so that each case reads as one comparison. Tests compare parsed trees, which ignore
 * key order, unless the order matters; then they compare the exact encoded text.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "kyrel/api/v1/ApiV1_ClientLoginRequestModel.h"
#include "kyrel/api/v1/ApiV1_CustomerResponseModel.h"
#include "kyrel/api/v1/ApiV1_DocUploadRequestModel.h"
#include "kyrel/api/v1/ApiV1_MrzModel.h"

namespace kyrel {
namespace {

using Json = nlohmann::json;

// Encodes the value and parses the text back into an nlohmann tree, so comparisons ignore key
// order. A failed encode is flagged by EXPECT_TRUE and yields a null tree, so the comparison that
// follows fails as well.
template <class T>
Json encoded(const T& value) {
    auto text = kyrel::json::encode(value);
    EXPECT_TRUE(text.ok());
    return text ? Json::parse(*text) : Json();
}

// True only when the text decodes into T with no error. Used for cases that must be rejected.
template <class T>
bool decodes(const std::string& text) {
    return kyrel::json::decode<T>(text).ok();
}

// An integer company_id becomes decimal text, negatives included, and a missing or null company_id
// stays absent. A company_id sent as a JSON string fails the whole decode rather than being
// accepted as text.
TEST(ApiV1Login, AnswerConversionAndStrictDecode) {
    auto response = [](const char* text) { return fromApiV1(kyrel::json::decode<ApiV1_ClientLoginResponseModel>(text).value()); };
    EXPECT_EQ(response(R"({"token":"t","company_id":42})"), (ClientLoginResponseModel{"t", {}, "42"}));
    EXPECT_EQ(response(R"({"token":"t","company_id":-7})").companyID, "-7");
    EXPECT_EQ(response(R"({"token":"t"})"), (ClientLoginResponseModel{"t", {}, {}}));
    EXPECT_EQ(response(R"({"token":"t","company_id":null})"), (ClientLoginResponseModel{"t", {}, {}}));
    EXPECT_EQ(response("{}"), ClientLoginResponseModel{});
    EXPECT_FALSE(decodes<ApiV1_ClientLoginResponseModel>(R"({"company_id":"42"})"));

    // An empty password is still written under its key, as the empty string.
    EXPECT_EQ(encoded(toApiV1(ClientLoginRequestModel{"a@b", ""})), (Json{{"email", "a@b"}, {"password", ""}}));
}

// Stored text becomes an int64 only if the whole text is an optional sign followed by digits that
// fit. A leading space, trailing letters, a decimal point or a lone sign gives absent. Leading
// zeros are accepted, so "007" gives 7. The int64 maximum passes, but one more overflows to
// absent. The token is copied either way.
TEST(ApiV1Login, StoredCompanyIdReadsBackAsANumber) {
    const std::pair<std::optional<std::string>, std::optional<std::int64_t>> rows[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" 42", std::nullopt}, {"12a", std::nullopt},
        {"4.0", std::nullopt},        {"+", std::nullopt}, {"42", 42},          {"+7", 7},
        {"-3", -3},                   {"007", 7},          {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, value] : rows) {
        auto v1 = toApiV1(ClientLoginResponseModel{"tok", "refresh", text});
        EXPECT_EQ(v1.companyID, value) << text.value_or("<none>");
        EXPECT_EQ(v1.token, "tok");
    }
}

// The payload needs all five keys with their JSON kinds; dropping any one of them fails it.
// Integer ids come out as decimal text, while exp stays a number.
TEST(ApiV1Login, TokenPayloadNeedsAllFiveMembersWithTheirTypes) {
    auto payload = [](const Json& j) { return ApiV1_jwtTokenModel::decode(asBytes(j.dump())); };
    const Json good = {{"user_id", 7}, {"exp", 99}, {"username", "u"}, {"customer_id", 123}, {"company_id", -5}};
    auto decodedPayload = payload(good);
    ASSERT_TRUE(decodedPayload.ok());
    EXPECT_EQ(fromApiV1(*decodedPayload), (jwtTokenModel{"7", 99, "u", "123", "-5"}));
    for (const char* key : {"user_id", "exp", "username", "customer_id", "company_id"}) {
        auto without = good;
        without.erase(key);
        EXPECT_FALSE(payload(without).ok()) << key;
    }
    auto textId = good;
    textId["customer_id"] = "123";
    EXPECT_FALSE(payload(textId).ok());
}

// Integer ids become text, including those inside rules. A rule without an id keeps none. An empty
// missing_rules list stays an empty vector rather than absent. The "aml" key does not fill
// amlStatus. Converting back gives the decoded record exactly.
TEST(ApiV1Customer, RecordConvertsIdsToTextAndBack) {
    auto record = kyrel::json::decode<ApiV1_CustomerResponseModel>(
        R"({"id":12,"company_id":5,"status":"PENDING_REVIEW","token":"jwt","rules":[{"id":3,"status":"APPROVED",)"
        R"("errors":[{"error_code":1}]},{"title":"no id"}],"missing_rules":[],"address":{"city":"Ankara"},"aml":true})");
    ASSERT_TRUE(record.ok());
    auto customer = fromApiV1(*record);
    EXPECT_EQ(customer.id, "12");
    EXPECT_EQ(customer.companyID, "5");
    ASSERT_EQ(customer.rules->size(), 2u);
    EXPECT_EQ((*customer.rules)[0].id, "3");
    EXPECT_EQ((*customer.rules)[0].status, "APPROVED");
    EXPECT_FALSE((*customer.rules)[1].id);
    EXPECT_EQ((*customer.rules)[1].title, "no id");
    EXPECT_EQ(customer.missingRules, std::vector<KYCRuleModel>{});
    EXPECT_EQ(customer.address, (AddressInfo{"Ankara", {}, {}, {}}));
    EXPECT_FALSE(customer.amlStatus || customer.refreshToken || customer.emailVerified || customer.phoneVerified);
    // And back again.
    EXPECT_EQ(toApiV1(customer), *record);

    // With company_id null and every other key missing, every optional member stays absent.
    auto bare = fromApiV1(kyrel::json::decode<ApiV1_CustomerResponseModel>(R"({"company_id":null})").value());
    EXPECT_FALSE(bare.companyID || bare.id || bare.rules || bare.missingRules || bare.address);

    // Each text is rejected for a different reason: a string where an integer id belongs, an
    // object where a list belongs, or a null list element.
    for (const char* text : {R"({"id":"12"})", R"({"company_id":"5"})", R"({"rules":[{"id":"3"}]})",
                             R"({"rules":{}})", R"({"rules":[null]})"})
        EXPECT_FALSE(decodes<ApiV1_CustomerResponseModel>(text)) << text;
}

// Text ids that are not integers, the empty text included, become absent on v1. The address keeps
// only the three members the v1 record has.
TEST(ApiV1Customer, TextIdsThatAreNoIntegersBecomeNoId) {
    CustomerResponseModel customer;
    customer.id = "abc";
    customer.companyID = "";
    KYCRuleModel rule;
    rule.id = "r-1";
    customer.rules = std::vector{rule};
    customer.address = AddressInfo{"c", "a", "p", "extra is dropped"};
    auto v1 = toApiV1(customer);
    EXPECT_FALSE(v1.id);
    EXPECT_FALSE(v1.companyID);
    EXPECT_FALSE((*v1.rules)[0].id);
    EXPECT_EQ(v1.address, (ApiV1_AddressInfo{"c", "a", "p"}));
}

// email and phone have no v1 key and are dropped. An address holding only its fourth member
// becomes an empty object. The text id "7" is written as the integer 7. Empty records encode as {}
// because absent members are omitted.
TEST(ApiV1Customer, BodiesCarryOnlyWhatV1Has) {
    CustomerDetailModel detail;
    detail.id = "7";
    detail.name = "N";
    detail.email = "a@b";
    detail.phone = "+1";
    detail.address = AddressInfo{{}, {}, {}, "x"};
    EXPECT_EQ(encoded(toApiV1(detail)), (Json{{"id", 7}, {"name", "N"}, {"address", Json::object()}}));
    EXPECT_EQ(encoded(ApiV1_CustomerDetailModel{}), Json::object());
    EXPECT_EQ(encoded(ApiV1_CustomerResponseModel{}), Json::object());
    EXPECT_EQ(encoded(toApiV1(CustomerRequestModel{"n", {}, {}, "123"})),
              (Json{{"name", "n"}, {"id_card_number", "123"}}));
}

// Compares exact text, so key order counts. cropped is written as the string "false" or "true".
// checkMRZ and rotated have no key in the v1 form. List keys carry a "[]" suffix. nfc is written
// as a string holding its own JSON.
TEST(ApiV1Upload, DomainRequestBecomesTheV1Form) {
    DocUploadRequestModel request;
    request.type = "T";
    request.attempt = "2";
    request.cropped = false;
    request.checkMRZ = true;
    request.rotated = true;
    request.nfc = NFCRequest{"M", Photo{4, 5, "B"}};
    request.location = UserLocationModel{1.5, 3, 10, {}, {}, {}};
    request.customerID = "12";
    request.deviceData = DeviceInfoModel{"i", {}, {}, {}, {}, {}, {}, {}, {}};
    request.uploadSource = "KYC";
    request.files = std::vector<std::string>{"F"};
    request.corners = std::vector<std::vector<std::int64_t>>{{1, 2}};
    request.video_files = std::vector<std::string>{"file:///v.mp4"};
    // Every field of the form under its wire key, in the order of the v1 form.
    EXPECT_EQ(kyrel::json::encode(toApiV1(request)).value(),
              R"({"type":"T","location":{"speed":1.5,"heading":3,"accuracy":10.0},"cropped":"false",)"
              R"("attempt":"2","device_data":{"id":"i"},"customer_id":"12","files[]":["F"],)"
              R"("corners[]":[[1,2]],"video_files[]":["file:///v.mp4"],)"
              R"("nfc":"{\"mrz\":\"M\",\"photo\":{\"height\":4,\"width\":5,\"base64\":\"B\"}}",)"
              R"("upload_source":"KYC"})");
    request.cropped = true;
    EXPECT_EQ(toApiV1(request).cropped, "true");
    EXPECT_EQ(encoded(toApiV1(DocUploadRequestModel{})), Json::object());
    // Chip data that cannot be written fails the form, never leaves it without the chip data.
    request.nfc->photo.base64 = "\xC3";
    auto broken = kyrel::json::encode(toApiV1(request));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().path, "nfc");

    // osVersion is written after isRooted, not after os, which shows the v1 key order differs from
    // the member order.
    DeviceInfoModel device{"i", "o", "v", "b", "m", "c", "s", true, false};
    EXPECT_EQ(kyrel::json::encode(toApiV1(device)).value(),
              R"({"id":"i","os":"o","brand":"b","model":"m","carrier":"c","sdkVersion":"s","isRooted":true,)"
              R"("osVersion":"v","isSSLPinningEnabled":false})");

    // An empty file list is still written, as an empty array.
    EXPECT_EQ(encoded(toApiV1(MrzRequestModel{"TD1", "12", {}})),
              (Json{{"type", "TD1"}, {"customer_id", "12"}, {"files[]", Json::array()}}));
}

// Only status is present, so the other members stay absent. A recognition_id or error_code sent as
// a string fails the decode.
TEST(ApiV1Upload, AnswerKeysAreOptionalButTyped) {
    auto ok = kyrel::json::decode<ApiV1_DocUploadResponseModel>(R"({"status":"OK"})");
    ASSERT_TRUE(ok.ok());
    EXPECT_FALSE(ok->recognitionid || ok->errors);
    EXPECT_FALSE(decodes<ApiV1_DocUploadResponseModel>(R"({"recognition_id":"9"})"));
    EXPECT_FALSE(decodes<ApiV1_DocUploadResponseModel>(R"({"errors":[{"error_code":"1"}]})"));
}

// All six MRZ texts are required, and losing any one of them fails the decode. The optional
// numbers stay absent and encode to nothing, so the output equals the input. MRZIDNumber is
// written before MRZDocumentNumber.
TEST(ApiV1Mrz, SixRequiredTextsAndDeclarationOrder) {
    const Json six = {{"MRZDocumentNumber", "D"}, {"MRZDocumentNumberCD", "1"}, {"MRZBirthDate", "740812"},
                      {"MRZBirthDateCD", "2"},    {"MRZExpiryDate", "120415"}, {"MRZExpiryDateCD", "9"}};
    auto mrz = kyrel::json::decode<ApiV1_MrzModel>(six.dump());
    ASSERT_TRUE(mrz.ok());
    EXPECT_FALSE(mrz->value || mrz->confidence || mrz->letterHeight);
    EXPECT_EQ(encoded(*mrz), six);
    auto withoutCd = six;
    withoutCd.erase("MRZExpiryDateCD");
    EXPECT_FALSE(decodes<ApiV1_MrzModel>(withoutCd.dump()));
    auto textConfidence = six;
    textConfidence["confidence"] = "90";
    EXPECT_FALSE(decodes<ApiV1_MrzModel>(textConfidence.dump()));
    ApiV1_MrzModel ordered = *mrz;
    ordered.mrzidNumber = "ID";
    EXPECT_EQ(kyrel::json::encode(ordered).value().rfind(R"({"MRZIDNumber":"ID","MRZDocumentNumber")", 0), 0u);
}

// The single "file" becomes a one-element files list, and clearing it leaves files absent.
// customer_id, recognition and video_type are each required. In the response, the integer ids
// become text.
TEST(ApiV1Video, FormsAndConversions) {
    auto request = kyrel::json::decode<ApiV1_VideoUploadRequestModel>(
        R"({"file":"file:///v.mp4","customer_id":"12","recognition":"34","video_type":"2"})");
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(fromApiV1(*request),
              (VideoUploadRequestModel{std::vector<std::string>{"file:///v.mp4"}, "34", "2", "12"}));
    request->files.reset();
    EXPECT_FALSE(fromApiV1(*request).files);
    for (const char* missing : {"customer_id", "recognition", "video_type"}) {
        Json j = {{"customer_id", "1"}, {"recognition", "2"}, {"video_type", "3"}};
        j.erase(missing);
        EXPECT_FALSE(decodes<ApiV1_VideoUploadRequestModel>(j.dump())) << missing;
    }

    auto response = kyrel::json::decode<ApiV1_VideoUploadResponseModel>(
        R"({"id":9,"file":"f","customer_id":12,"recognition":34,"video_type":2})");
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(fromApiV1(*response), (VideoUploadResponseModel{"9", "f", "12", "34"}));
    response->document.reset();
    EXPECT_FALSE(fromApiV1(*response).document);
}

}  // namespace
}  // namespace kyrel
