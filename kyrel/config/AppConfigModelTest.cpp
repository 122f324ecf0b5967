/*
 * Tests the JSON coding of the configuration records. Decoding leaves every absent or null key
 * unset instead of falling back to the initial values that a record built in code carries. Keys
 * are matched exactly as the field tables give them. A value of the wrong kind fails the whole
 * decode, with a path naming the first bad key in table order. Encoding writes only held fields,
 * and it fails on a non-finite float.
 */
#include "kyrel/config/AppConfigModel.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

TEST(AppConfigModelJson, EmptyObjectsDecodeToEmptyRecordsWithoutInitialValues) {
    // An empty root decodes to a default AppConfigModel, and that encodes back to "{}", so a
    // default root holds no field.
    auto root = json::decode<AppConfigModel>("{}");
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(*root, AppConfigModel{});
    EXPECT_EQ(json::encode(*root).value(), "{}");

    // A decoded record starts from all-empty optionals, not from the in-code initial values that
    // the next test checks.
    auto general = json::decode<GeneralConfig>("{}");
    ASSERT_TRUE(general.ok());
    EXPECT_EQ(general->mainTitleText, std::nullopt);  // initial "Adımları Tamamla" does not survive
    EXPECT_EQ(general->mainDescriptionText, std::nullopt);
    EXPECT_EQ(json::encode(*general).value(), "{}");

    auto version = json::decode<DocumentVersion>("{}");
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version->nfcTitle, std::nullopt);
    EXPECT_EQ(version->recordVideo, std::nullopt);
    EXPECT_EQ(json::encode(*version).value(), "{}");

    // Null, and the lowercase "approved" (not the upper-case status key), both leave every button
    // text unset.
    for (const char* buttons : {"{}", R"({"NOT_UPLOADED": null, "approved": "x"})"}) {
        EXPECT_EQ(json::decode<ButtonColorModel>(buttons).value(), ButtonColorModel{}) << buttons;
    }
}

TEST(AppConfigModelJson, RecordsBuiltInCodeCarryTheirInitialValues) {
    // A record built in code takes the initial column of its table; a `{}` initial leaves the
    // optional empty, and an initial "" is a held empty text.
    const GeneralConfig general;
    EXPECT_EQ(general.mainTitleText, "Adımları Tamamla");
    EXPECT_EQ(general.mainDescriptionText, "");
    EXPECT_EQ(general.permissionDeniedInfoText, "Lüfren izinleri kontrol ediniz");
    EXPECT_EQ(general.appBackground, std::nullopt);
    EXPECT_EQ(general.clearText, std::nullopt);
    const DocumentVersion version;
    EXPECT_EQ(version.nfcTitle, "NFC Okumak İçin Dokun");
    EXPECT_EQ(version.nextButtonText, "sonraki");
    EXPECT_EQ(version.recordVideo, false);
    EXPECT_EQ(version.hologramDetection, false);
    // Both descriptions share one initial text in the table.
    EXPECT_EQ(version.informationScreenDesc1, version.informationScreenDesc2);
    EXPECT_EQ(version.nfc, std::nullopt);
}

TEST(AppConfigModelJson, KeysAreExactAndSomeDifferFromTheirMembers) {
    // Null for phase reads as absent rather than failing.
    auto step = json::decode<StepConfig>(R"({"enabled": true, "optional": false, "phase": null})");
    ASSERT_TRUE(step.ok());
    EXPECT_EQ(step->isEnabled, true);
    EXPECT_EQ(step->isOptional, false);
    EXPECT_EQ(step->phase, std::nullopt);
    // Member names are not keys, so they are ignored and the record stays default.
    auto propertyNames = json::decode<StepConfig>(R"({"isEnabled": true, "isOptional": false})");
    EXPECT_EQ(*propertyNames, StepConfig{});

    // Only "buttonRadiusIOS", "ttsVoices_ios" and "phone_otp_enabled" are keys here, so
    // "buttonRadius", "ttsVoices" and "emailOTPEnabled" are ignored, and clearText has no key at
    // all.
    auto general = json::decode<GeneralConfig>(
        R"({"buttonRadius": 3, "ttsVoices": "a", "emailOTPEnabled": true, "clearText": "x",
            "buttonRadiusIOS": 4, "ttsVoices_ios": "b", "phone_otp_enabled": false})");
    ASSERT_TRUE(general.ok());
    EXPECT_EQ(general->buttonRadius, 4);
    EXPECT_EQ(general->ttsVoices, "b");
    EXPECT_EQ(general->emailOTPEnabled, std::nullopt);
    EXPECT_EQ(general->phoneOTPEnabled, false);
    EXPECT_EQ(general->clearText, std::nullopt);

    // "addressText", "DocID" and "width" are not public keys, so only "adressText", "docID" and
    // "documentWidth" are read.
    auto version = json::decode<DocumentVersion>(
        R"({"adressText": "a", "addressText": "b", "docID": "d", "DocID": "e", "documentWidth": 85.5, "width": 1})");
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version->adressText, "a");
    EXPECT_EQ(version->docID, "d");
    EXPECT_EQ(version->documentWidth, 85.5f);  // the public form uses the member name as key

    auto buttons = json::decode<ButtonTextModel>(R"({"AUTOMATICALLY_REJECTED": "x", "PROCESSING": ""})");
    EXPECT_EQ(buttons->autoRejected, "x");
    // An empty text is held as a value, not dropped.
    EXPECT_EQ(buttons->processing, "");
}

TEST(AppConfigModelJson, WrongKindsFailTheWholeRootWithTheFirstKeyInTableOrder) {
    auto wrong = json::decode<AppConfigModel>(R"({"step_configs": [{"phase": "2"}]})");
    ASSERT_FALSE(wrong.ok());
    // The path joins the list index and the key; phase is Int but got text.
    EXPECT_EQ(wrong.error().path, "step_configs[0].phase");
    // "documents" comes before "buttonTextColor" in the step's key order.
    auto two = json::decode<StepConfig>(R"({"buttonTextColor": 1, "documents": 1})");
    EXPECT_EQ(two.error().path, "documents");
    auto versionOrder = json::decode<DocumentVersion>(R"({"recordVideo": 1, "hologramDetection": 1})");
    // In the table hologramDetection is the row before recordVideo, so it is reported although it
    // comes second in the text.
    EXPECT_EQ(versionOrder.error().path, "hologramDetection");
    // A boolean given as text is a wrong kind and is not converted.
    EXPECT_FALSE(json::decode<GeneralConfig>(R"({"hideLogo": "true"})").ok());
    EXPECT_FALSE(json::decode<DocumentVersion>(R"({"nfc": "true"})").ok());
    EXPECT_FALSE(json::decode<ButtonTextModel>(R"({"REJECTED": 1})").ok());
}

TEST(AppConfigModelJson, EncodingWritesOnlyHeldFieldsAndRoundTrips) {
    StepConfig step;
    step.id = "s";
    step.title.reset();
    // With only id held, exactly one key is written, in compact form.
    EXPECT_EQ(json::encode(step).value(), R"({"id":"s"})");

    DocumentVersion onlyNfc;
// Expands once per version row to clear every member, initial texts included, so the record holds
// no field.
#define KYREL_TEST_CLEAR(kind, member, key, wireKey, init) onlyNfc.member.reset();
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_TEST_CLEAR)
#undef KYREL_TEST_CLEAR
    onlyNfc.nfc = true;
    EXPECT_EQ(json::encode(onlyNfc).value(), R"({"nfc":true})");

    // clearText has no key, so encoding drops it; the decoded copy equals the original only after
    // clearText is reset.
    GeneralConfig general;
    general.clearText = "host text";
    const std::string text = json::encode(general).value();
    EXPECT_EQ(text.find("clearText"), std::string::npos);
    auto back = json::decode<GeneralConfig>(text);
    general.clearText.reset();
    EXPECT_EQ(*back, general);

    DocumentVersion full;  // initial texts plus a few values of every kind
    // One step entry built from five texts and one default entry; the round trip must reproduce
    // both, and the 0.63 float, exactly.
    full.steps = std::vector<DocumentStepModel>{{"a", "b", "c", "d", "e"}, {}};
    full.aspectRatio = 0.63f;
    full.maxAttempt = 4;
    full.nfc = false;
    auto again = json::decode<DocumentVersion>(json::encode(full).value());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, full);

    DocumentVersion notFinite;
    notFinite.documentHeight = std::numeric_limits<float>::infinity();
    // Infinity cannot be written as a JSON number, so encoding fails.
    EXPECT_FALSE(json::encode(notFinite).ok());
}

}  // namespace
}  // namespace kyrel
