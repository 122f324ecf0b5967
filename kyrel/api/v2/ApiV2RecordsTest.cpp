/*
 * Tests that the API v2 records decode, encode and convert as the server and the domain model
 * need. Parameterised round-trip cases decode a JSON text and must encode it back byte for byte,
 * which pins key order and number forms. Parameterised failure cases change one member of a good
 * record and check that decoding rejects the whole record and gives the JSON path of the bad
 * member. The remaining tests trace the fromApiV2 and toApiV2 conversions field by field for
 * profiles, uploads, push messages, MRZ, login and questions. The shared fixtures kMrzRequired,
 * kV2Mrz, kRules and kV2Profile are reused and changed across several suites, so editing them
 * moves expectations in more than one place.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_DocUploadRequestModel.h"
#include "kyrel/api/v2/ApiV2_MrzModel.h"
#include "kyrel/api/v2/ApiV2_QuestionModel.h"
#include "kyrel/api/v2/ApiV2_wsMessageModels.h"
#include "kyrel/model/testsupport/RecordCases.h"

namespace kyrel {
namespace {

using testing::codecOf;
using testing::FailureCase;
using testing::RoundTripCase;

// Decodes one record that a test needs. On failure it records a non-fatal failure with the codec's
// description and returns a default T, so the rest of the test still runs and reports its own
// mismatches.
template <class T>
T decoded(std::string_view text) {
    // json::decode gives a result that holds either the value or an error with a path; `ok()`
    // tells which of the two is present.
    auto value = json::decode<T>(text);
    EXPECT_TRUE(value.ok()) << value.error().describe() << " in " << text;
    // The record is moved out rather than copied, because the decode result is not used again.
    return value.ok() ? std::move(*value) : T{};
}

// Encodes a record for text comparison; a failed encoding is reported and gives an empty string,
// so the following EXPECT_EQ also fails and shows what was expected.
template <class T>
std::string encoded(const T& value) {
    auto text = json::encode(value);
    EXPECT_TRUE(text.ok()) << text.error().describe();
    return text.ok() ? *text : std::string();
}

// Only the six MRZ texts the record requires, with no braces around them, so a test can build the
// smallest MRZ object that still decodes by wrapping this text in braces.
const std::string kMrzRequired =
    R"("MRZDocumentNumber":"L898902C3","MRZDocumentNumberCD":"6","MRZBirthDate":"740812",)"
    R"("MRZBirthDateCD":"2","MRZExpiryDate":"120415","MRZExpiryDateCD":"9")";

// v2 key order: "MRZIDNumber" is the third key.
const std::string kV2Mrz =
    R"({"value":"P<UTO","MRZFullName":"ERIKSSON ANNA","MRZIDNumber":"ZE184226B",)" + kMrzRequired +
    R"(,"MRZIDNumberCD":"1","MRZFirstName":"ANNA","MRZLastName":"ERIKSSON","MRZSex":"F","MRZType":"P",)"
    R"("MRZCountryCode":"UTO","MRZNationality":"UTO","MRZOptionalData":"","MRZOverallCD":"4","confidence":97,)"
    R"("x":1,"y":2,"w":3,"h":4,"roi":"r","letter_height":12,"letter_spacing":2})";

// Four rules in the server's key order: the first complete with an empty error list, the second
// with two errors, the latter without a message, the third with only an id and a status, and the
// fourth with neither document classes nor errors. Round-trip and conversion tests compare against
// this text, so it must stay in codec key order.
const std::string kRules =
    R"([{"id":"r1","title":"Identity document","phase":1,"document_classes":["ID","PA"],"sort_order":1,)"
    R"("status":"APPROVED","attempt":1,"errors":[]},)"
    R"({"id":"r2","title":"Selfie","phase":1,"document_classes":["SE"],"sort_order":2,"status":"REJECTED",)"
    R"("attempt":2,"errors":[{"error_code":3001,"error_message":"face not found"},{"error_code":3002}]},)"
    R"({"id":"r3","status":"NOT_UPLOADED"},{"id":"r4","title":"Liveness","phase":2,"sort_order":4,)"
    R"("status":"PENDING_REVIEW","attempt":0}])";

// A full profile reply. It holds "gender", "reject_reason" and a split address, which the domain
// conversion drops or reshapes, so it also drives the field-by-field conversion test.
const std::string kV2Profile =
    R"({"name":"Anna Eriksson","email":"anna@example.com","phone":"+46700000000","company_id":"c-42",)"
    R"("status":"PENDING UPLOAD","rules":)" +
    kRules +
    R"(,"missing_rules":[{"id":"r3","status":"NOT_UPLOADED"}],)"
    R"("access":"eyJ.a.b","id_card_number":"19740812","gender":"F","reject_reason":"none","id":"p-7",)"
    R"("occupation":"pilot","address":{"address":"Main St 1","extra":"2nd floor"},"refresh":"r-1",)"
    R"("email_verified":true,"phone_verified":false})";

// Each case carries a name, a type-erased codec from codecOf<T>() and one JSON text.
class ApiV2RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// roundTrip decodes the text into the case's record and encodes it again. Exact equality holds
// only when the text already uses the codec's key order, has no unknown keys and writes numbers
// the way the encoder does.
TEST_P(ApiV2RoundTrip, EncodesBackExactly) {
    auto text = GetParam().codec.roundTrip(GetParam().json);
    // ASSERT stops the case here, because without a text there is nothing to compare.
    ASSERT_TRUE(text.ok()) << text.error().describe();
    EXPECT_EQ(*text, GetParam().json);
}

// Covers each v2 record kind, plus edge forms: an empty object, an empty list, an empty "pages"
// array and a question that is an empty object.
INSTANTIATE_TEST_SUITE_P(
    Records, ApiV2RoundTrip,
    ::testing::Values(
        RoundTripCase{"ProfileReply", codecOf<ApiV2_CustomerResponseModel>(), kV2Profile},
        RoundTripCase{"ProfileReplyEmpty", codecOf<ApiV2_CustomerResponseModel>(), "{}"},
        RoundTripCase{"CreateBody", codecOf<ApiV2_CustomerRequestModel>(),
                      R"({"name":"N","id_card_number":"1"})"},
        RoundTripCase{"DetailForm", codecOf<ApiV2_CustomerDetailModel>(),
                      R"({"id":"p","birthdate":"1990","address":{"address":"A","extra":"E"}})"},
        RoundTripCase{"StepResults", codecOf<ApiV2_wsStepResponse>(),
                      R"({"message":)" + kRules + R"(,"profile":"p-7"})"},
        RoundTripCase{"ProfileStatus", codecOf<ApiV2_wsProfileStatusResponse>(),
                      R"({"message":{"status":"APPROVED","amlStatus":false,"risk":3},"profile":"p-7"})"},
        RoundTripCase{"MrzResult", codecOf<ApiV2_wsMRZResponse>(),
                      R"({"message":{"result":)" + kV2Mrz + R"(,"page":"pg-1"},"profile":"p-7"})"},
        RoundTripCase{"MrzRequest", codecOf<ApiV2_MrzRequestModel>(),
                      R"({"type":"XXX_ID_0","profile":"p-7","pages":["data:image/jpeg;base64,AA=="]})"},
        RoundTripCase{"MrzRequestNoPages", codecOf<ApiV2_MrzRequestModel>(),
                      R"({"type":"t","profile":"p","pages":[]})"},
        RoundTripCase{"MrzReply", codecOf<ApiV2_MrzResponseModel>(),
                      R"({"status":"SUCCESS","errors":[],"additional_data":{"mrz":)" + kV2Mrz +
                          R"(},"document":"doc-9"})"},
        RoundTripCase{"MrzReplyFailure", codecOf<ApiV2_MrzResponseModel>(),
                      R"({"status":"FAILED","errors":[{"error_code":4,"error_message":"no mrz"}]})"},
        RoundTripCase{
            "Questions", codecOf<std::vector<ApiV2_QuestionModel>>(),
            R"([{"id":"q1","answers":[{"id":"a1","title":"Yes"},{"id":"a2","title":"No"}],)"
            R"("title":"Are you a PEP?","answer_type":"SINGLE_CHOICE","optional":false,"sort_order":2},)"
            R"({"id":"q2","answers":[],"title":"Job","answer_type":"TEXT","optional":true,"sort_order":1},{}])"},
        RoundTripCase{"QuestionsEmpty", codecOf<std::vector<ApiV2_QuestionModel>>(), "[]"},
        RoundTripCase{
            "Answers", codecOf<std::vector<ApiV2_QuestionAnswerRequestModel>>(),
            R"([{"question":"q1","single_option_answer":"a1"},{"question":"q3","multiple_option_answer":[]},)"
            R"({"question":"q2","typed_answer":"pilot"}])"},
        RoundTripCase{"LoginBody", codecOf<ApiV2_ClientLoginRequestModel>(),
                      R"({"username":"","password":""})"},
        RoundTripCase{"LoginReply", codecOf<ApiV2_ClientLoginResponseModel>(),
                      R"({"access":"a","refresh":"r","company_id":"c"})"},
        RoundTripCase{"SocketToken", codecOf<ApiV2_SocketToken>(), R"({"token":"s"})"},
        RoundTripCase{"TokenPayload", codecOf<ApiV2_jwtTokenModel>(),
                      R"({"user_id":"u","exp":-5,"profile_id":"p","company_id":"c"})"},
        RoundTripCase{"UploadReply", codecOf<ApiV2_DocUploadResponseModel>(), R"({"id":"d","profile":"p"})"},
        RoundTripCase{"VideoRequest", codecOf<ApiV2_VideoUploadRequestModel>(), R"({"document":"d"})"},
        RoundTripCase{"VideoReply", codecOf<ApiV2_VideoUploadResponseModel>(),
                      R"({"id":"i","file":"f","profile":"p","document":"d"})"}),
    testing::caseName<RoundTripCase>);

// Each case carries a name, a codec, a JSON text that must not decode and the expected error path.
class ApiV2Failure : public ::testing::TestWithParam<FailureCase> {};

// decodeError returns the decode error, or nothing when the text decodes. Paths join member names
// with dots and array indexes in brackets; a top-level error has the empty path and a top-level
// array element starts at "[1]".
TEST_P(ApiV2Failure, FailsWholeRecordWithPath) {
    auto error = GetParam().codec.decodeError(GetParam().json);
    // If the bad text decodes anyway, the case fails here and shows the text, rather than reading
    // the path of an error that does not exist.
    ASSERT_TRUE(error) << "decoded: " << GetParam().json;
    EXPECT_EQ(error->path, GetParam().path) << error->describe();
}

// One member wrong in otherwise good records: wrong type at each depth, fractions in integers,
// null or absent where a member is required.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Only the first occurrence is found. With kV2Profile, for example, "phase":2 first occurs in
    // the fourth rule, so the expected path is rules[3].phase, and "attempt":2 first occurs in the
    // second rule, giving rules[1].attempt.
    auto at = text.find(from);
    // A fixture edit that removes the searched text would otherwise leave the record unchanged and
    // well-formed; this makes that show up as a failure naming the missing text.
    EXPECT_NE(at, std::string::npos) << from;
    // The unchanged text is returned when nothing matched; std::string::replace changes the copy
    // in place and returns it.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The searched texts are chosen to hit one exact spot. For example,
// "status":"NOT_UPLOADED"},{"id":"r4" matches the third rule and not the same rule in
// "missing_rules", so the expected path is rules[2].status.
INSTANTIATE_TEST_SUITE_P(
    Records, ApiV2Failure,
    ::testing::Values(
        FailureCase{"ProfileIdNumber", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("id":"p-7")", R"("id":7)"), "id"},
        FailureCase{"ProfileCompanyNumber", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("c-42")", "42"), "company_id"},
        FailureCase{"ProfileVerifiedText", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("email_verified":true)", R"("email_verified":"true")"),
                    "email_verified"},
        FailureCase{"ProfileRulesObject", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("rules":[)", R"("rules":{"x":[)") + "}", "rules"},
        FailureCase{
            "RuleStatusBool", codecOf<ApiV2_CustomerResponseModel>(),
            replaced(kV2Profile, R"("status":"NOT_UPLOADED"},{"id":"r4")", R"("status":false},{"id":"r4")"),
            "rules[2].status"},
        FailureCase{"RulePhaseFraction", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("phase":2)", R"("phase":2.0)"), "rules[3].phase"},
        FailureCase{"RuleAttemptBool", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("attempt":2)", R"("attempt":true)"), "rules[1].attempt"},
        FailureCase{
            "RuleErrorMessageNumber", codecOf<ApiV2_CustomerResponseModel>(),
            replaced(kV2Profile, R"({"error_code":3002})", R"({"error_code":3002,"error_message":1})"),
            "rules[1].errors[1].error_message"},
        FailureCase{"MissingRuleSortText", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"([{"id":"r3","status":"NOT_UPLOADED"}])",
                             R"([{"id":"r3","sort_order":"1"}])"),
                    "missing_rules[0].sort_order"},
        FailureCase{"AddressExtraNumber", codecOf<ApiV2_CustomerResponseModel>(),
                    replaced(kV2Profile, R"("2nd floor")", "2"), "address.extra"},
        FailureCase{"UploadAttemptFraction", codecOf<ApiV2_DocUploadRequestModel>(), R"({"attempt":1.5})",
                    "attempt"},
        FailureCase{"UploadPageNumber", codecOf<ApiV2_DocUploadRequestModel>(), R"({"pages":["a",1]})",
                    "pages[1]"},
        FailureCase{"UploadRootedText", codecOf<ApiV2_DocUploadRequestModel>(),
                    R"({"device_data":{"isRooted":"no"}})", "device_data.isRooted"},
        FailureCase{"UploadAccuracyNull", codecOf<ApiV2_DocUploadRequestModel>(),
                    R"({"location":{"accuracy":null}})", "location.accuracy"},
        FailureCase{"UploadHeadingFraction", codecOf<ApiV2_DocUploadRequestModel>(),
                    R"({"location":{"accuracy":1,"heading":0.5}})", "location.heading"},
        FailureCase{"UploadPhotoWidthText", codecOf<ApiV2_DocUploadRequestModel>(),
                    R"({"nfc":{"mrz":"m","photo":{"height":1,"width":"1","base64":""}}})", "nfc.photo.width"},
        FailureCase{"UploadReplyIdNumber", codecOf<ApiV2_DocUploadResponseModel>(), R"({"id":5})", "id"},
        FailureCase{"VideoRequestNoDocument", codecOf<ApiV2_VideoUploadRequestModel>(), R"({"files":[]})",
                    "document"},
        FailureCase{"LoginReplyNoAccess", codecOf<ApiV2_ClientLoginResponseModel>(),
                    R"({"refresh":"r","company_id":"c"})", "access"},
        FailureCase{"LoginReplyNullAccess", codecOf<ApiV2_ClientLoginResponseModel>(), R"({"access":null})",
                    "access"},
        FailureCase{"LoginReplyCompanyNumber", codecOf<ApiV2_ClientLoginResponseModel>(),
                    R"({"access":"a","company_id":5})", "company_id"},
        FailureCase{"SocketTokenMissing", codecOf<ApiV2_SocketToken>(), "{}", "token"},
        FailureCase{"SocketTokenNull", codecOf<ApiV2_SocketToken>(), R"({"token":null})", "token"},
        FailureCase{"SocketTokenEmpty", codecOf<ApiV2_SocketToken>(), R"({"token":""})", "token"},
        FailureCase{"SocketTokenNumber", codecOf<ApiV2_SocketToken>(), R"({"token":1})", "token"},
        FailureCase{"PayloadCustomerIdKey", codecOf<ApiV2_jwtTokenModel>(),
                    R"({"user_id":"u","exp":1,"customer_id":"p","company_id":"c"})", "profile_id"},
        FailureCase{"PayloadUserIdNumber", codecOf<ApiV2_jwtTokenModel>(),
                    R"({"user_id":1,"exp":1,"profile_id":"p","company_id":"c"})", "user_id"},
        FailureCase{"PayloadExpText", codecOf<ApiV2_jwtTokenModel>(),
                    R"({"user_id":"u","exp":"1","profile_id":"p","company_id":"c"})", "exp"},
        FailureCase{"PayloadExpFraction", codecOf<ApiV2_jwtTokenModel>(),
                    R"({"user_id":"u","exp":1.5,"profile_id":"p","company_id":"c"})", "exp"},
        FailureCase{"MrzRequestNoPages", codecOf<ApiV2_MrzRequestModel>(), R"({"type":"t","profile":"p"})",
                    "pages"},
        FailureCase{"MrzReplyNoStatus", codecOf<ApiV2_MrzResponseModel>(), R"({"document":"d"})", "status"},
        FailureCase{"MrzReplySuccessNoDocument", codecOf<ApiV2_MrzResponseModel>(), R"({"status":"SUCCESS"})",
                    "document"},
        FailureCase{"MrzReplySuccessEmptyDocument", codecOf<ApiV2_MrzResponseModel>(),
                    R"({"status":"SUCCESS","document":""})", "document"},
        FailureCase{"MrzReplyErrorCodeFraction", codecOf<ApiV2_MrzResponseModel>(),
                    R"({"status":"FAILED","errors":[{"error_code":1.0}]})", "errors[0].error_code"},
        FailureCase{"MrzReplySexNumber", codecOf<ApiV2_MrzResponseModel>(),
                    R"({"status":"FAILED","additional_data":{"mrz":{)" + kMrzRequired + R"(,"MRZSex":1}}})",
                    "additional_data.mrz.MRZSex"},
        FailureCase{"StepRulePhaseText", codecOf<ApiV2_wsStepResponse>(),
                    R"({"type":"step_results","message":[{"id":"a"},{"phase":"1"}]})", "message[1].phase"},
        FailureCase{"StepMessageObject", codecOf<ApiV2_wsStepResponse>(), R"({"message":{"id":"a"}})",
                    "message"},
        FailureCase{"StatusNoBody", codecOf<ApiV2_wsProfileStatusResponse>(), R"({"type":"profile_status"})",
                    "message"},
        FailureCase{"StatusAmlText", codecOf<ApiV2_wsProfileStatusResponse>(),
                    R"({"message":{"amlStatus":"1"}})", "message.amlStatus"},
        FailureCase{"StatusRiskFraction", codecOf<ApiV2_wsProfileStatusResponse>(),
                    R"({"message":{"risk":0.3}})", "message.risk"},
        FailureCase{"MrzResultNoResult", codecOf<ApiV2_wsMRZResponse>(), R"({"message":{"page":"p"}})",
                    "message.result"},
        FailureCase{"MrzResultNullRequired", codecOf<ApiV2_wsMRZResponse>(),
                    R"({"message":{"result":)" + replaced(kV2Mrz, R"("740812")", "null") + "}}",
                    "message.result.MRZBirthDate"},
        FailureCase{"MrzResultPageNumber", codecOf<ApiV2_wsMRZResponse>(),
                    R"({"message":{"result":)" + kV2Mrz + R"(,"page":3}})", "message.page"},
        FailureCase{"QuestionOptionalText", codecOf<std::vector<ApiV2_QuestionModel>>(),
                    R"([{"id":"q"},{"optional":"no"}])", "[1].optional"},
        FailureCase{"QuestionAnswerIdNumber", codecOf<std::vector<ApiV2_QuestionModel>>(),
                    R"([{"answers":[{"id":1}]}])", "[0].answers[0].id"},
        FailureCase{"QuestionsNotArray", codecOf<std::vector<ApiV2_QuestionModel>>(), R"({"id":"q"})", ""},
        FailureCase{"QuestionElementNotObject", codecOf<std::vector<ApiV2_QuestionModel>>(), R"([{},"q"])",
                    "[1]"}),
    testing::caseName<FailureCase>);

// Checks fromApiV2 against the domain JSON, then checks toApiV2 from that domain profile, with
// both sides given as full texts.
TEST(ApiV2Profile, ConvertsEveryFieldToTheDomainProfile) {
    // decoded<> records a failure if the fixture does not decode, so a broken fixture shows up
    // here rather than as a wrong conversion.
    CustomerResponseModel profile = fromApiV2(decoded<ApiV2_CustomerResponseModel>(kV2Profile));
    // The domain JSON shows every field: gender and rejection reason dropped, no AML status,
    // the address with empty city and province, rules in server order.
    EXPECT_EQ(
        encoded(profile),
        R"({"name":"Anna Eriksson","email":"anna@example.com","phone":"+46700000000","company_id":"c-42",)"
        R"("status":"PENDING UPLOAD","rules":)" +
            kRules +
            R"(,"missing_rules":[{"id":"r3","status":"NOT_UPLOADED"}],"access":"eyJ.a.b",)"
            R"("id_card_number":"19740812","id":"p-7","occupation":"pilot","address":{"city":"",)"
            R"("address":"Main St 1","province":"","extra":"2nd floor"},"refresh":"r-1",)"
            R"("email_verified":true,"phone_verified":false})");

    // Going back, "refresh" is not written and the address text joins address, province and city
    // with single spaces. The empty province and city are still joined, which leaves two trailing
    // spaces in "Main St 1  ".
    ApiV2_CustomerResponseModel back = toApiV2(profile);
    EXPECT_EQ(
        encoded(back),
        R"({"name":"Anna Eriksson","email":"anna@example.com","phone":"+46700000000","company_id":"c-42",)"
        R"("status":"PENDING UPLOAD","rules":)" +
            kRules +
            R"(,"missing_rules":[{"id":"r3","status":"NOT_UPLOADED"}],"access":"eyJ.a.b",)"
            R"("id_card_number":"19740812","id":"p-7","occupation":"pilot",)"
            R"("address":{"address":"Main St 1  ","extra":"2nd floor"},)"
            R"("email_verified":true,"phone_verified":false})");
}

// An empty reply converts to a default domain profile; present but empty members stay present.
TEST(ApiV2Profile, AbsentStaysAbsentAndEmptyStaysEmpty) {
    EXPECT_EQ(fromApiV2(decoded<ApiV2_CustomerResponseModel>("{}")), CustomerResponseModel{});
    // "aml_status" is not a key the v2 profile codec reads, so the domain AML status stays absent
    // even though the reply sets it to true.
    auto profile = fromApiV2(
        decoded<ApiV2_CustomerResponseModel>(R"({"rules":[],"address":{"address":"A"},"aml_status":true})"));
    ASSERT_TRUE(profile.rules);
    EXPECT_TRUE(profile.rules->empty());
    EXPECT_FALSE(profile.missingRules);
    EXPECT_FALSE(profile.amlStatus);
    // The aggregate order is city, address, province, extra: the missing city and province become
    // empty texts, and the missing extra stays absent.
    EXPECT_EQ(profile.address, (AddressInfo{"", "A", "", std::nullopt}));
    // A JSON null address decodes as absent, the same as a missing key.
    EXPECT_FALSE(fromApiV2(decoded<ApiV2_CustomerResponseModel>(R"({"address":null})")).address);
    EXPECT_EQ(toApiV2(CustomerResponseModel{}), ApiV2_CustomerResponseModel{});
}

// The join order is address, province, city. An absent part is skipped with no extra space, as the
// "C" case shows, and an empty text is still joined; extra is copied as it is.
TEST(ApiV2Profile, AddressJoinsAddressProvinceAndCity) {
    EXPECT_EQ(toApiV2(AddressInfo{"C", "A", "P", "E"}), (ApiV2_AddressInfo{"A P C", "E"}));
    EXPECT_EQ(toApiV2(AddressInfo{"C", std::nullopt, std::nullopt, std::nullopt}),
              (ApiV2_AddressInfo{"C", {}}));
    EXPECT_EQ(toApiV2(AddressInfo{}), (ApiV2_AddressInfo{"", {}}));
    // Members left as nullopt are not written, so only "name" and "id_card_number" appear.
    EXPECT_EQ(encoded(toApiV2(CustomerRequestModel(std::string("N"), std::nullopt, std::nullopt, "1"))),
              R"({"name":"N","id_card_number":"1"})");
}

// Sets every domain upload member and checks the exact v2 text, then decodes that text back.
TEST(ApiV2DocUpload, ConvertsAndEncodesTheUploadRequest) {
    DocUploadRequestModel request;
    request.type = "XXX_ID_0";
    request.customerID = "p-7";
    // The v2 device key order differs from v1: "osVersion" is written third.
    request.deviceData = DeviceInfoModel{"dev", "Linux", "6.1", "b", "m", "", "3.4.7", false, true};
    request.uploadSource = "KYC";
    // Aggregate order is speed, heading, accuracy, altitude, longitude, latitude, matching the
    // "location" keys in the expected text.
    request.location = UserLocationModel{1.5, 0, 10.0, 35.25, 13.4, 52.5};
    // The attempt text is read as a decimal number, so "007" is written as the JSON number 7.
    request.attempt = "007";
    request.files = std::vector<std::string>{"data:image/jpeg;base64,AA==", "data:image/jpeg;base64,AQ=="};
    request.cropped = true;
    request.corners = std::vector<std::vector<std::int64_t>>{{0, 0}, {10, 10}};
    request.nfc = NFCRequest{"P<UTO", Photo{480, 360, "data:image/jpeg;base64,AA=="}};
    request.checkMRZ = false;
    request.rotated = true;
    request.video_files = std::vector<std::string>{"file:///tmp/a.mp4", "file:///tmp/b.mp4"};

    ApiV2_DocUploadRequestModel wire = toApiV2(request);
    // The converted record keeps the corners, but the expected text has no "corners" key, so the
    // v2 codec does not write them.
    EXPECT_EQ(wire.corners, request.corners);  // copied, though never sent
    const std::string text = encoded(wire);
    // Unlike v1, the v2 text carries "check_mrz" and "rotated", "profile" instead of
    // "customer_id", "pages" instead of "files[]", "videos" instead of "video_files[]", and nfc as
    // a nested object rather than text.
    EXPECT_EQ(
        text,
        R"({"type":"XXX_ID_0","profile":"p-7","device_data":{"id":"dev","os":"Linux","osVersion":"6.1",)"
        R"("brand":"b","model":"m","carrier":"","sdkVersion":"3.4.7","isRooted":false,)"
        R"("isSSLPinningEnabled":true},"upload_source":"KYC","location":{"speed":1.5,"heading":0,)"
        R"("accuracy":10.0,"altitude":35.25,"longitude":13.4,"latitude":52.5},"attempt":7,)"
        R"("pages":["data:image/jpeg;base64,AA==","data:image/jpeg;base64,AQ=="],"cropped":true,)"
        R"("nfc":{"mrz":"P<UTO","photo":{"height":480,"width":360,"base64":"data:image/jpeg;base64,AA=="}},)"
        R"("check_mrz":false,"rotated":true,"videos":["file:///tmp/a.mp4","file:///tmp/b.mp4"]})");

    ApiV2_DocUploadRequestModel back = decoded<ApiV2_DocUploadRequestModel>(text);
    // Corners are reset before comparing, because the text carries none, so the decoded record has
    // none either.
    wire.corners.reset();
    EXPECT_EQ(back, wire);

    // A default request converts to a record with every member absent, which encodes as an empty
    // object.
    EXPECT_EQ(encoded(toApiV2(DocUploadRequestModel{})), "{}");
    DocUploadRequestModel emptyDevice;
    emptyDevice.deviceData = DeviceInfoModel{};
    // An all-absent device record is still present, so its key is written with an empty object.
    EXPECT_EQ(encoded(toApiV2(emptyDevice)), R"({"device_data":{}})");
}

// Encoding rejects a non-finite double with the path of the member, instead of writing text that
// is not JSON.
TEST(ApiV2DocUpload, NonFiniteLocationFailsTheWholeUploadEncoding) {
    DocUploadRequestModel request;
    request.type = "XXX_SE_0";
    // NaN sits in speed, the first member, so the error path is location.speed.
    request.location = UserLocationModel{std::numeric_limits<double>::quiet_NaN(), 0, 5.0, {}, {}, {}};
    auto text = json::encode(toApiV2(request));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().path, "location.speed");

    // Here only latitude, the last member, is infinite, which shows the check covers every
    // location member.
    request.location = UserLocationModel{{}, 0, 5.0, {}, {}, std::numeric_limits<double>::infinity()};
    text = json::encode(toApiV2(request));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().path, "location.latitude");
}

// Each pair is an attempt text and the number toApiV2 gives for it. A sign and leading zeros are
// accepted, a fraction or an empty text gives no number, and no error is raised.
TEST(ApiV2DocUpload, AttemptTextBecomesANumberOrNothing) {
    // The reading rules themselves are tabled in kyrel/base/DecimalTest.cpp.
    for (auto [text, value] : {std::pair<const char*, std::optional<std::int64_t>>{"+3", 3},
                               {"007", 7},
                               {"3.0", std::nullopt},
                               {"", std::nullopt}}) {
        DocUploadRequestModel request;
        request.attempt = text;
        EXPECT_EQ(toApiV2(request).attempt, value) << text;
    }
    // An absent attempt stays absent instead of becoming zero.
    EXPECT_FALSE(toApiV2(DocUploadRequestModel{}).attempt);
}

// The v2 video request is built from a file list and a document id. Converting it keeps the list
// as it is and leaves the last two domain members absent.
TEST(ApiV2DocUpload, VideoConversions) {
    auto request = fromApiV2(ApiV2_VideoUploadRequestModel{std::vector<std::string>{"file:///a"}, "d"});
    EXPECT_EQ(request, (VideoUploadRequestModel{std::vector<std::string>{"file:///a"}, "d", {}, {}}));
    // The four text ids are copied in order, without the integer-to-text step the v1 answer needs.
    EXPECT_EQ(fromApiV2(ApiV2_VideoUploadResponseModel{"i", "f", "p", "d"}),
              (VideoUploadResponseModel{"i", "f", "p", "d"}));
}

// The "type" discriminator and unknown keys at any depth are ignored when decoding and are not
// written back.
TEST(ApiV2Push, MessagesIgnoreTypeAndOtherKeys) {
    auto step = decoded<ApiV2_wsStepResponse>(
        R"({"type":"step_results","message":[{"id":"a","status":"APPROVED","x":1}],"profile":"p","extra":{}})");
    EXPECT_EQ(encoded(step), R"({"message":[{"id":"a","status":"APPROVED"}],"profile":"p"})");
    auto status = decoded<ApiV2_wsProfileStatusResponse>(
        R"({"type":"profile_status","message":{"aml_status":true,"status":"S"}})");
    // The push body's status key is "amlStatus"; the snake-case "aml_status" is not read, so the
    // value stays absent.
    EXPECT_FALSE(status.message.amlStatus);
    EXPECT_EQ(status.message.status, "S");
}

// Step results keep duplicate rule ids in server order; neither sorting nor deduplication happens.
TEST(ApiV2Push, StepResultsKeepRuleOrderAndAbsence) {
    auto message = fromApiV2(decoded<ApiV2_wsStepResponse>(
        R"({"type":"step_results","message":[{"id":"x","status":"REJECTED"},{"id":"x","status":"APPROVED"}],"profile":"p"})"));
    ASSERT_TRUE(message.message);
    ASSERT_EQ(message.message->size(), 2u);
    EXPECT_EQ((*message.message)[0].status, "REJECTED");
    EXPECT_EQ((*message.message)[1].status, "APPROVED");
    EXPECT_EQ(message.profile, "p");

    // Encoding the converted message gives kRules back, which shows that every rule member
    // survives the conversion.
    auto rules = decoded<ApiV2_wsStepResponse>(R"({"message":)" + kRules + "}");
    EXPECT_EQ(encoded(fromApiV2(rules)), R"({"message":)" + kRules + "}");  // every rule field copied

    // A missing message and a JSON null message both give an absent list, while the profile is
    // still copied.
    for (const char* absent : {R"({"profile":"p"})", R"({"message":null,"profile":"p"})"}) {
        auto none = fromApiV2(decoded<ApiV2_wsStepResponse>(absent));
        EXPECT_FALSE(none.message);
        EXPECT_EQ(none.profile, "p");
    }
    // An empty list stays a present, empty list, which a consumer can tell apart from a missing
    // message.
    auto empty = fromApiV2(decoded<ApiV2_wsStepResponse>(R"({"message":[]})"));
    ASSERT_TRUE(empty.message);
    EXPECT_TRUE(empty.message->empty());
    EXPECT_FALSE(empty.profile);
}

// Covers the profile-status body and the MRZ result body, each with and without optional parts.
TEST(ApiV2Push, ProfileStatusAndMrzResultConversions) {
    auto status = fromApiV2(decoded<ApiV2_wsProfileStatusResponse>(
        R"({"message":{"status":"APPROVED","amlStatus":true,"risk":3},"profile":"p"})"));
    EXPECT_EQ(status, (wsProfileStatusResponse{wsProfileStatusModel{"APPROVED", true, 3}, "p"}));
    // A body with no members converts to a default response, so the absent profile stays absent.
    EXPECT_EQ(fromApiV2(decoded<ApiV2_wsProfileStatusResponse>(R"({"message":{}})")),
              wsProfileStatusResponse{});

    // The MRZ result's "page" becomes the domain `documentId`, and the record under "result"
    // becomes the domain `message`.
    auto mrz = fromApiV2(decoded<ApiV2_wsMRZResponse>(R"({"type":"mrz_result","message":{"result":)" +
                                                      kV2Mrz + R"(,"page":"pg"},"profile":"p"})"));
    ASSERT_TRUE(mrz.message);
    EXPECT_EQ(mrz.documentId, "pg");
    EXPECT_EQ(mrz.profile, "p");
    // Every one of the 26 fields copied: the domain record's JSON carries the same members
    // (its key list puts "MRZIDNumber" after the document number).
    auto domain = json::decode<MrzModel>(kV2Mrz);
    ASSERT_TRUE(domain.ok());
    EXPECT_EQ(*mrz.message, *domain);

    // A result with only the six required texts still gives a message; the missing "page" leaves
    // `documentId` absent.
    auto noPage = fromApiV2(decoded<ApiV2_wsMRZResponse>(R"({"message":{"result":{)" + kMrzRequired + "}}}"));
    EXPECT_TRUE(noPage.message);
    EXPECT_FALSE(noPage.documentId);
    auto noBody = fromApiV2(decoded<ApiV2_wsMRZResponse>(R"({"type":"mrz_result","profile":"p"})"));
    // A body-less push gives an absent message and document id, and only the profile is kept.
    EXPECT_EQ(noBody, (wsMRZResponse{std::nullopt, "p", std::nullopt}));
}

// The reply counts as a success only for the exact text "SUCCESS", and the document id is read
// from "document".
TEST(ApiV2Mrz, ReplyAndRequest) {
    auto success = decoded<ApiV2_MrzResponseModel>(R"({"status":"SUCCESS","document":"doc-1"})");
    EXPECT_TRUE(success.isSuccess());
    EXPECT_EQ(success.documentId, "doc-1");
    auto failure = decoded<ApiV2_MrzResponseModel>(R"({"status":"success","errors":[{"error_code":9}]})");
    EXPECT_FALSE(failure.isSuccess());  // exact, case-sensitive
    ASSERT_TRUE(failure.errors);
    EXPECT_EQ(failure.errors->size(), 1u);
    // toApiV2 writes the customer id under "profile" and the files under "pages", in the key order
    // type, profile, pages.
    EXPECT_EQ(encoded(toApiV2(MrzRequestModel{"TUR_ID_1", "p", {"data:image/jpeg;base64,AA=="}})),
              R"({"type":"TUR_ID_1","profile":"p","pages":["data:image/jpeg;base64,AA=="]})");
}

// Login conversions copy the three reply texts; "refresh" and "company_id" may be absent, but
// "access" is required, as the failure cases show.
TEST(ApiV2Login, ConversionsAndPayload) {
    EXPECT_EQ(encoded(toApiV2(ClientLoginRequestModel{"user@example.com", "pw"})),
              R"({"username":"user@example.com","password":"pw"})");
    EXPECT_EQ(fromApiV2(decoded<ApiV2_ClientLoginResponseModel>(
                  R"({"access":"a","refresh":"r","company_id":"c"})")),
              (ClientLoginResponseModel{"a", "r", "c"}));
    EXPECT_EQ(fromApiV2(decoded<ApiV2_ClientLoginResponseModel>(R"({"access":"a"})")),
              (ClientLoginResponseModel{"a", std::nullopt, std::nullopt}));

    // The token payload is given as raw bytes. The extra "iat" claim is ignored, and "exp" 0 is
    // kept as the number 0, not as absent.
    Bytes payload = toBytes(R"({"user_id":"u-1","exp":0,"profile_id":"p-1","company_id":"c-1","iat":5})");
    auto claims = ApiV2_jwtTokenModel::decode(payload);
    ASSERT_TRUE(claims.ok()) << claims.error().describe();
    // The third member of the domain record is not filled from the v2 payload, so it is expected
    // to be absent.
    EXPECT_EQ(fromApiV2(*claims), (jwtTokenModel{"u-1", 0, std::nullopt, "p-1", "c-1"}));
    // Bytes that are not JSON make decode fail instead of giving an empty record.
    EXPECT_FALSE(ApiV2_jwtTokenModel::decode(toBytes("not json")).ok());
}

// Questions and their answers convert in server order; missing ids, titles and answers stay
// absent.
TEST(ApiV2Questions, ConversionsKeepOrderAndAbsence) {
    auto questions = decoded<std::vector<ApiV2_QuestionModel>>(
        R"([{"id":"q2","sort_order":2,"answers":[{"id":"a","title":"A"},{"id":"b"},{"title":"C"}]},)"
        R"({"id":"q1","sort_order":1,"answers":[]},{}])");
    std::vector<QuestionModel> domain;
    for (const auto& q : questions) domain.push_back(fromApiV2(q));
    ASSERT_EQ(domain.size(), 3u);
    // q2 stays first although its sort_order is larger, because the conversion does not sort.
    EXPECT_EQ(domain[0].id, "q2");  // not sorted
    EXPECT_EQ(domain[0].answers,
              (std::vector<QuestionAnswerModel>{{"a", "A"}, {"b", std::nullopt}, {std::nullopt, "C"}}));
    ASSERT_TRUE(domain[1].answers);
    EXPECT_TRUE(domain[1].answers->empty());
    // The empty object converts to a default QuestionModel, which then encodes as "{}".
    EXPECT_EQ(domain[2], QuestionModel{});
    EXPECT_EQ(encoded(domain), R"([{"id":"q2","answers":[{"id":"a","title":"A"},{"id":"b"},{"title":"C"}],)"
                               R"("sort_order":2},{"id":"q1","answers":[],"sort_order":1},{}])");

    QuestionModel full = fromApiV2(decoded<ApiV2_QuestionModel>(
        R"({"id":"q","answers":[],"title":"t","answer_type":"TEXT","optional":true,"sort_order":-1})"));
    // All six members are copied, including a negative sort_order, which is passed through
    // unchecked.
    EXPECT_EQ(full, (QuestionModel{"q", std::vector<QuestionAnswerModel>{}, "t", "TEXT", true, -1}));

    // The constructor sets all four answer forms at once, and the encoder writes each present one
    // in the order question, multiple, single, typed.
    QuestionAnswerRequestModel answer(std::string("q"), std::vector<std::string>{"a", "b"}, std::string("s"),
                                      std::string("t"));
    EXPECT_EQ(
        encoded(std::vector<ApiV2_QuestionAnswerRequestModel>{toApiV2(answer)}),
        R"([{"question":"q","multiple_option_answer":["a","b"],"single_option_answer":"s","typed_answer":"t"}])");
    // An empty list of answers encodes as "[]" rather than being left out.
    EXPECT_EQ(encoded(std::vector<ApiV2_QuestionAnswerRequestModel>{}), "[]");
}

// The empty reply accepts any JSON value, including null, a number and an array, but rejects input
// that does not parse. It always encodes as an empty object.
TEST(ApiV2Questions, EmptyReplyTakesAnyJsonButNotGarbage) {
    for (const char* body : {"{}", R"({"detail":"ok","x":[1]})", "[]", "null", "3"})
        EXPECT_TRUE(json::decode<ApiV2_EmptyResponseModel>(std::string_view(body)).ok()) << body;
    for (const char* body : {"", "ok", "{"})
        EXPECT_FALSE(json::decode<ApiV2_EmptyResponseModel>(std::string_view(body)).ok()) << body;
    EXPECT_EQ(encoded(ApiV2_EmptyResponseModel{}), "{}");
}

}  // namespace
}  // namespace kyrel
