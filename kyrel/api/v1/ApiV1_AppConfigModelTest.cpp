/*
 * Tests how API v1 app-configuration JSON becomes the version-neutral AppConfigModel through
 * decodeAppConfigV1. The tests check that absent and null keys stay absent, that arrays keep their
 * order and duplicates, that one mistyped leaf fails the whole answer with a path to it, that
 * integer ids become decimal text, and that fields API v1 lacks get fixed values. The helpers wrap
 * a JSON fragment in the root shape and pull out the first step, document version or general
 * section, so each test writes only the piece it checks. The last tests encode the ApiV1_ wire
 * records directly and check what they write and read back.
 */
#include "kyrel/api/v1/ApiV1_AppConfigModel.h"

#include <gtest/gtest.h>

#include <string>

namespace kyrel {
namespace {

/// What an empty v1 version converts to: every field absent but `isHidden` false and the
/// seventeen fields API v1 lacks at their fixed values.
DocumentVersion convertedEmptyVersion() {
    // Starts from a version with every member absent; isHidden is then set to false because the
    // conversion turns an absent or null isHidden into false.
    DocumentVersion v{DocumentVersion::Empty{}};
    v.isHidden = false;
    // These texts and flags must equal the converter's fixed values exactly, because operator==
    // compares every member; a change there needs the same change here.
    v.emailHint = "Enter your email adress here";
    v.emailTitle = "Email Addres";
    v.invalidEmailError = "This email address is wrong";
    v.phoneHint = "Enter your phone number here";
    v.phoneTitle = "Phone Number";
    v.invalidPhoneNumberError = "This phoneNumber is wrong";
    v.resendOTP = "Resend OTP";
    v.nameHint = "Enter your name";
    v.nameTitle = "Name";
    v.surnameHint = "Enter your surname";
    v.surnameTitle = "Surname";
    v.birthDateHint = "XX/XX/XXXX";
    v.birthDateTitle = "Enter your birthdate";
    v.otpTitle = "OTP code";
    v.nextButtonText = "sonraki";
    v.recordVideo = false;
    v.hologramDetection = false;
    return v;
}

/// What an empty v1 general section converts to.
GeneralConfig convertedEmptyGeneral() {
    GeneralConfig g;
// The macro runs once per general field and resets that optional member; only the member argument
// is used, so every field in the list starts absent.
#define KYREL_TEST_CLEAR(kind, member, key, init) g.member.reset();
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_TEST_CLEAR)
#undef KYREL_TEST_CLEAR
    g.clearText.reset();
    // clearText, mainDescriptionText and the two OTP flags hold fixed values, so the test that
    // sends these keys still expects this record.
    g.mainDescriptionText = "";
    g.emailOTPEnabled = false;
    g.phoneOTPEnabled = false;
    return g;
}

// EXPECT_TRUE records a failure with the decoder's error text and lets the test go on; a failed
// decode returns an empty model.
AppConfigModel decoded(std::string_view text) {
    auto tree = decodeAppConfigV1(text);
    EXPECT_TRUE(tree.ok()) << text << ": " << (tree ? "" : tree.error().describe());
    return tree ? *tree : AppConfigModel{};
}

DocumentVersion firstVersion(std::string_view versionJson) {
    // For example, "{}" becomes {"step_configs":[{"documents":[{"versions":[{}]}]}]}, and the one
    // version at the bottom is returned.
    auto tree = decoded(R"({"step_configs":[{"documents":[{"versions":[)" + std::string(versionJson) + "]}]}]}");
    return (*(*(*tree.stepConfig)[0].documents)[0].versions)[0];
}

StepConfig firstStep(std::string_view stepJson) {
    return (*decoded(R"({"step_configs":[)" + std::string(stepJson) + "]}").stepConfig)[0];
}

GeneralConfig general(std::string_view generalJson) {
    return *decoded(R"({"general_configs":)" + std::string(generalJson) + "}").generalconfigs;
}

// Absent keys, null keys and keys with the wrong spelling all give the default model. An empty
// array stays present but empty, which is not the same as absent. Steps 7, 3, 5, 5 come out as
// "7", "3", "5", "5" in that order, and the duplicate is kept as an equal record.
TEST(ApiV1AppConfig, RootBranchesKeepAbsentEmptyAndOrder) {
    EXPECT_EQ(decoded("{}"), AppConfigModel{});
    EXPECT_EQ(decoded(R"({"general_configs":null,"step_configs":null})"), AppConfigModel{});
    EXPECT_EQ(decoded(R"({"generalConfigs":{},"stepConfigs":[]})"), AppConfigModel{});  // no loose matching
    auto empty = decoded(R"({"step_configs":[],"other":1})");
    ASSERT_TRUE(empty.stepConfig);
    EXPECT_TRUE(empty.stepConfig->empty());
    EXPECT_FALSE(empty.generalconfigs);

    auto steps = *decoded(R"({"step_configs":[{"id":7},{"id":3},{"id":5},{"id":5}]})").stepConfig;
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].id, "7");
    EXPECT_EQ(steps[1].id, "3");
    EXPECT_EQ(steps[2].id, "5");
    EXPECT_EQ(steps[2], steps[3]);
}

// Each case has exactly one bad leaf: a wrong JSON type, a null element, a text or fractional id,
// or a width of 1e300. The expected path names members with dots and array elements with [i],
// counted from zero.
TEST(ApiV1AppConfig, OneWrongLeafAnywhereFailsTheWholeAnswer) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"general_configs":[]})", "general_configs"},
        {R"({"step_configs":{}})", "step_configs"},
        {R"({"step_configs":[null]})", "step_configs[0]"},
        {R"({"general_configs":{"buttonRadiusIOS":"12"}})", "general_configs.buttonRadiusIOS"},
        {R"({"general_configs":{"hideLogo":"true"}})", "general_configs.hideLogo"},
        {R"({"general_configs":{"okText":3}})", "general_configs.okText"},
        {R"({"step_configs":[{"id":"12"}]})", "step_configs[0].id"},
        {R"({"step_configs":[{"id":1.5}]})", "step_configs[0].id"},
        {R"({"step_configs":[{"mandatoryStepIDs":[4,"9"]}]})", "step_configs[0].mandatoryStepIDs[1]"},
        {R"({"step_configs":[{"documents":{}}]})", "step_configs[0].documents"},
        {R"({"step_configs":[{"documents":[null]}]})", "step_configs[0].documents[0]"},
        {R"({"step_configs":[{"buttonText":{"PROCESSING":1}}]})", "step_configs[0].buttonText.PROCESSING"},
        {R"({"step_configs":[{"documents":[{"id":5}]}]})", "step_configs[0].documents[0].id"},
        {R"({"step_configs":[{"documents":[{"versions":[{"maxAttempt":"3"}]}]}]})",
         "step_configs[0].documents[0].versions[0].maxAttempt"},
        {R"({"step_configs":[{"documents":[{"versions":[{"steps":[null]}]}]}]})",
         "step_configs[0].documents[0].versions[0].steps[0]"},
        {R"({"step_configs":[{"documents":[{"versions":[{"width":1e300}]}]}]})",
         "step_configs[0].documents[0].versions[0].width"},
    };
    // ASSERT_FALSE stops the test at the first case that decodes, so the cases after it are not
    // checked.
    for (const auto& [text, path] : cases) {
        auto tree = decodeAppConfigV1(text);
        ASSERT_FALSE(tree.ok()) << text;
        EXPECT_EQ(tree.error().path, path) << text;
    }
}

// The radius is read only from "buttonRadiusIOS", not from "buttonRadius". A null okText stays
// absent, while false and "" are kept as values rather than read as absent.
TEST(ApiV1AppConfig, GeneralSectionFixedValuesAndKeys) {
    EXPECT_EQ(general("{}"), convertedEmptyGeneral());
    // Keys API v1 does not have are ignored: the fixed values stand.
    EXPECT_EQ(general(R"({"email_otp_enabled":true,"phone_otp_enabled":true,"ttsVoices_ios":"x",)"
                      R"("clearText":"c","mainDescriptionText":"d"})"),
              convertedEmptyGeneral());
    EXPECT_EQ(general(R"({"buttonRadiusIOS":12})").buttonRadius, 12);
    EXPECT_FALSE(general(R"({"buttonRadius":12})").buttonRadius);
    EXPECT_FALSE(general(R"({"okText":null})").okText);
    EXPECT_EQ(general(R"({"hideLogo":false})").hideLogo, false);
    EXPECT_EQ(general(R"({"tryAgainText":""})").tryAgainText, "");

    // The wire record ignores the "mainDescriptionText" key, so the member stays "" and is not
    // written back; only okText is encoded.
    auto wire = json::decode<ApiV1_GeneralConfig>(R"({"mainDescriptionText":"d","okText":"OK"})");
    ASSERT_TRUE(wire.ok());
    EXPECT_EQ(wire->mainDescriptionText, "");
    EXPECT_EQ(json::encode(*wire).value(), R"({"okText":"OK"})");
}

// The integer ids 12, 5 and [4,9] become "12", "5" and {"4","9"}. The keys "identifier",
// "enabled", "optional" and "ID" are ignored. The -7 and 0 cases show that the sign and zero
// survive.
TEST(ApiV1AppConfig, StepIdsBecomeDecimalTextAndV2OnlyFieldsStayAbsent) {
    StepConfig expected;
    expected.id = "12";
    expected.phase = 2;
    expected.maxAttempt = 3;
    expected.formID = "5";
    expected.mandatoryStepIDs = std::vector<std::string>{"4", "9"};
    EXPECT_EQ(firstStep(R"({"id":12,"phase":2,"maxAttempt":3,"formID":5,"mandatoryStepIDs":[4,9],)"
                        R"("identifier":"X","enabled":true,"optional":true,"ID":99})"),
              expected);
    EXPECT_EQ(firstStep("{}"), StepConfig{});
    EXPECT_EQ(firstStep(R"({"id":-7})").id, "-7");
    EXPECT_EQ(firstStep(R"({"id":0})").id, "0");
    EXPECT_EQ(firstStep(R"({"mandatoryStepIDs":[]})").mandatoryStepIDs, std::vector<std::string>{});
    EXPECT_FALSE(firstStep(R"({"mandatoryStepIDs":null})").mandatoryStepIDs);

    // An empty buttonText object gives a present model with every member absent. The color keys
    // match only in their exact upper-case spelling: "approved" and "autoRejected" are ignored,
    // and "PENDING_REVIEW":"" keeps an empty text.
    auto step = firstStep(R"({"buttonText":{},"buttonTextColor":{"APPROVED":"a","approved":"b","autoRejected":"c",)"
                          R"("AUTOMATICALLY_REJECTED":"d","PENDING_REVIEW":""}})");
    EXPECT_EQ(step.buttonText, ButtonTextModel{});
    EXPECT_FALSE(step.buttonColor);
    EXPECT_EQ(step.buttonTextColor, (ButtonTextColorModel{"a", {}, {}, {}, "", "d"}));

    // The three documents cover the three cases: versions absent, versions empty, and two versions
    // kept in order.
    auto documents = *firstStep(R"({"documents":[{"id":"A"},{"id":"B","versions":[]},)"
                                R"({"id":"C","versions":[{"title":"c1"},{"title":"c2"}]}]})")
                          .documents;
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0].id, "A");
    EXPECT_FALSE(documents[0].versions);
    EXPECT_EQ(documents[1].versions, std::vector<DocumentVersion>{});
    ASSERT_EQ(documents[2].versions->size(), 2u);
    EXPECT_EQ((*documents[2].versions)[1].title, "c2");
}

// The fixed members cannot be overridden by the input. isHidden turns null into false, and
// showOnlyArrow is left absent.
TEST(ApiV1AppConfig, DocumentVersionFillsEveryField) {
    EXPECT_EQ(firstVersion("{}"), convertedEmptyVersion());
    // Keys of the v2-only rows are ignored; the fixed values stand.
    EXPECT_EQ(firstVersion(R"({"emailHint":"x","recordVideo":true,"hologramDetection":true,"documentWidth":1})"),
              convertedEmptyVersion());

    EXPECT_EQ(firstVersion(R"({"isHidden":null})").isHidden, false);
    EXPECT_EQ(firstVersion(R"({"isHidden":true})").isHidden, true);
    EXPECT_FALSE(firstVersion("{}").showOnlyArrow);  // v1 applies no default here
    EXPECT_EQ(firstVersion(R"({"showOnlyArrow":false})").showOnlyArrow, false);

    // The wire keys "width" and "height" fill documentWidth and documentHeight, and the integer 2
    // is accepted for a float member.
    auto sized = firstVersion(R"({"width":1.5,"height":2})");
    EXPECT_EQ(sized.documentWidth, 1.5f);
    EXPECT_EQ(sized.documentHeight, 2.0f);

    EXPECT_EQ(firstVersion(R"({"steps":[]})").steps, std::vector<DocumentStepModel>{});
    auto pages = *firstVersion(R"({"steps":[{"confirmationPageTitle":"p","confirmationDescription":"d"}]})").steps;
    DocumentStepModel page;
    page.confirmationPageTitle = "p";
    page.confirmationDescription = "d";
    EXPECT_EQ(pages, std::vector<DocumentStepModel>{page});

    // Each leaf set here, text, flag, integer or float, is copied unchanged into the version.
    auto full = firstVersion(R"({"nfc":true,"type":"TUR_ID_1","maxAttempt":3,"aspectRatio":0.63,"selfieType":1,)"
                             R"("COdesc1Text":"c","timeoutSeconds":30,"maxNfcAttempt":2,"nfcConfigureTitle":"t"})");
    EXPECT_EQ(full.nfc, true);
    EXPECT_EQ(full.type, "TUR_ID_1");
    EXPECT_EQ(full.maxAttempt, 3);
    EXPECT_EQ(full.aspectRatio, 0.63f);
    EXPECT_EQ(full.selfieType, 1);
    EXPECT_EQ(full.COdesc1Text, "c");
    EXPECT_EQ(full.timeoutSeconds, 30);
    EXPECT_EQ(full.maxNfcAttempt, 2);
    EXPECT_EQ(full.nfcConfigureTitle, "t");
}

// Only members that hold a value are written, under their wire keys and in field-list order, not
// in the order they were set: title comes before formID. A float 2 is written as 2.0.
TEST(ApiV1AppConfig, WireFormsWriteOnlyWhatTheyHold) {
    ApiV1_DocumentVersion version;
    version.title = "t";
    version.documentWidth = 2;
    EXPECT_EQ(json::encode(version).value(), R"({"title":"t","width":2.0})");
    ApiV1_StepConfig step;
    step.formID = 5;
    step.title = "s";
    EXPECT_EQ(json::encode(step).value(), R"({"title":"s","formID":5})");
    ApiV1_ButtonColorModel buttons;
    buttons.notUploaded = "n";
    EXPECT_EQ(json::encode(buttons).value(), R"({"NOT_UPLOADED":"n"})");
    EXPECT_EQ(json::encode(ApiV1_AppConfigModel{}).value(), "{}");

    // What is written reads back the same.
    const char* text = R"({"general_configs":{"okText":"OK","buttonRadiusIOS":4},"step_configs":[{"id":1,)"
                       R"("documents":[{"id":"D","versions":[{"type":"X","steps":[{"captureTitle":"c"}],"height":1.5}]}],)"
                       R"("mandatoryStepIDs":[2]}]})";
    // The round trip compares the wire records themselves, so nested documents, steps and floats
    // must all read back equal.
    auto wire = json::decode<ApiV1_AppConfigModel>(text);
    ASSERT_TRUE(wire.ok());
    auto again = json::decode<ApiV1_AppConfigModel>(json::encode(*wire).value());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *wire);
}

}  // namespace
}  // namespace kyrel
