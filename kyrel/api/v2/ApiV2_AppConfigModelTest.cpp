/*
 * Tests the v2 app-configuration decoding. A realistic server document is decoded straight into
 * the public tree with decodeAppConfigV2 and compared with a tree built by hand. The same document
 * is also decoded into the wire records, which must round-trip through their own encoding;
 * converted with toAppConfigModel, they must give the same tree or the same first error as the
 * direct decode. Further cases check that one leaf of the wrong kind fails the whole document at
 * its key path, that absent, null and empty stay distinct, and which keys the general section and
 * document versions read and write.
 */
#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

#include <gtest/gtest.h>

#include <string>

namespace kyrel {
namespace {

// A configuration as a server sends it: general section, three steps (identity card with two
// documents, selfie, signature), each document with two versions, all three button models.
constexpr std::string_view kFixture = R"({
  "general_configs": {
    "appBackground": "#101820", "appFontColor": "ffffff", "primaryButtonBackgroundColor": "00a3e0",
    "primaryButtonTextColor": "ffffff", "confirmText": "Onayla", "tryAgainText": "", "hideLogo": true,
    "skipConfirmationScreen": false, "buttonRadiusIOS": 12, "mrzKeyNotValidText": "MRZ gecersiz",
    "nfcTagNotValid": "", "ttsVoices_ios": "tr-TR", "email_otp_enabled": true, "phone_otp_enabled": false,
    "clearText": "ignored", "buttonRadius": 99, "futureKey": {"a": [1, 2]}
  },
  "step_configs": [
    {
      "id": "st-1", "title": "Kimlik", "phase": 1, "maxAttempt": 3, "enabled": true, "optional": false,
      "isEnabled": false, "formID": "f-9", "mandatoryStepIDs": ["st-2", "st-3"], "identifier": "ID_STEP",
      "documentSelectionTitle": "Belge seçin", "documentGlaredText": "Parlama var",
      "buttonText": {"APPROVED": "Onaylandı", "REJECTED": "Reddedildi", "PROCESSING": "İşleniyor",
                     "NOT_UPLOADED": "Yükle", "PENDING_REVIEW": "İncelemede", "AUTOMATICALLY_REJECTED": "Otomatik red",
                     "approved": "lower case is not a key"},
      "buttonColor": {"APPROVED": "00ff00", "REJECTED": "ff0000"},
      "buttonTextColor": {"PENDING_REVIEW": "000000"},
      "documents": [
        {"id": "ID", "versions": [
          {"type": "TUR_ID_1", "nfc": true, "aspectRatio": 0.63, "height": 53.98, "width": 85.6,
           "maxAttempt": 5, "autocapture": true, "nfcTitle": "Kimliği yaklaştır", "cameraFacing": "environment",
           "steps": [{"captureTitle": "Ön yüz", "confirmationDescription": "d1", "confirmationPageTitle": "p1"},
                     {"captureTitle": "Arka yüz"}],
           "recordVideo": true, "hologramDetection": false, "documentWidth": 1.0},
          {"type": "TUR_ID_0", "isHidden": true, "showOnlyArrow": false, "timeoutSeconds": 30}
        ]},
        {"id": "PA", "versions": [
          {"type": "TUR_PA_1", "nfcOnly": true, "maxNfcAttempt": 2},
          {"type": "TUR_PA_0", "title": "Eski pasaport"}
        ]}
      ]
    },
    {
      "id": "st-2", "title": "Selfie", "phase": 2, "buttonText": {},
      "documents": [{"id": "SE", "versions": [
        {"type": "XXX_SE_0", "cameraFacing": "user", "countDownValue": 3, "selfieType": 1,
         "steps": [{"captureDescription": "Yüzünü ovale yerleştir"}]},
        {"type": "XXX_SE_1", "showOnlyArrow": true}
      ]}]
    },
    {
      "id": "st-3", "title": "İmza", "mandatoryStepIDs": [],
      "documents": [{"id": "SG", "versions": [{"type": "XXX_SG_0"}, {"type": "XXX_SG_1", "photoLibrary": false}]}]
    }
  ],
  "version": 3
})";

/// A public version with every field empty (a record built in code starts with initial texts).
DocumentVersion emptyVersion() {
    DocumentVersion v;
// The field-list macro expands this once per field with five arguments and only the member name is
// used, so every listed member is reset, including those a default-constructed record fills with
// initial texts.
#define KYREL_TEST_CLEAR(kind, member, key, wireKey, init) v.member.reset();
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_TEST_CLEAR)
#undef KYREL_TEST_CLEAR
    return v;
}

/// What the conversion makes of a wire version without "isHidden" and "showOnlyArrow".
DocumentVersion convertedVersion() {
    DocumentVersion v = emptyVersion();
    // When the wire version lacks these two keys, the conversion supplies false and true (as
    // DocumentVersionDefaultsAndSizeKeys checks). Every other field the wire lacks stays absent,
    // as emptyVersion left it.
    v.isHidden = false;
    v.showOnlyArrow = true;
    return v;
}

GeneralConfig emptyGeneral() {
    // Same pattern as emptyVersion, with the four-argument general field list. It serves as the
    // base of the expected general section and as proof that toGeneralConfig adds no built-in
    // texts.
    GeneralConfig g;
#define KYREL_TEST_CLEAR(kind, member, key, init) g.member.reset();
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_TEST_CLEAR)
#undef KYREL_TEST_CLEAR
    return g;
}

// Builds the tree the fixture must decode to, setting only what the fixture carries on the keys
// the decoder reads.
AppConfigModel expectedFixtureTree() {
    GeneralConfig g = emptyGeneral();
    g.appBackground = "#101820";
    g.appFontColor = "ffffff";
    g.primaryButtonBackgroundColor = "00a3e0";
    g.primaryButtonTextColor = "ffffff";
    g.confirmText = "Onayla";
    g.tryAgainText = "";
    g.hideLogo = true;
    g.skipConfirmationScreen = false;
    // Filled from the wire key "buttonRadiusIOS" (12). The fixture's "buttonRadius": 99 is not a
    // key of the section and is ignored.
    g.buttonRadius = 12;
    g.mrzKeyNotValidText = "MRZ gecersiz";
    g.nfcTagNotValid = "";
    // Comes from "ttsVoices_ios", and the two OTP flags come from the snake-case keys. The
    // fixture's "clearText" and "futureKey" are not read, so clearText stays absent.
    g.ttsVoices = "tr-TR";
    g.emailOTPEnabled = true;
    g.phoneOTPEnabled = false;

    StepConfig id;
    id.id = "st-1";
    id.title = "Kimlik";
    id.phase = 1;
    id.maxAttempt = 3;
    // Taken from "enabled" (true). The fixture's "isEnabled": false is not a key the step reads,
    // and isOptional comes from "optional".
    id.isEnabled = true;
    id.isOptional = false;
    id.formID = "f-9";
    id.mandatoryStepIDs = std::vector<std::string>{"st-2", "st-3"};
    id.identifier = "ID_STEP";
    id.documentSelectionTitle = "Belge seçin";
    id.documentGlaredText = "Parlama var";
    id.buttonText =
        ButtonTextModel{"Onaylandı", "Reddedildi", "İşleniyor", "Yükle", "İncelemede", "Otomatik red"};
    id.buttonColor = ButtonColorModel{"00ff00", "ff0000", {}, {}, {}, {}};
    // PENDING_REVIEW is the fifth position, so only that slot is set.
    id.buttonTextColor = ButtonTextColorModel{{}, {}, {}, {}, "000000", {}};

    // Starts from convertedVersion because this wire version carries neither "isHidden" nor
    // "showOnlyArrow".
    DocumentVersion idNew = convertedVersion();
    idNew.type = "TUR_ID_1";
    idNew.nfc = true;
    idNew.aspectRatio = 0.63f;
    idNew.documentHeight = 53.98f;
    // The wire keys "height" and "width" fill the size fields. The fixture's "documentWidth": 1.0
    // is not read, so the width stays 85.6.
    idNew.documentWidth = 85.6f;
    idNew.maxAttempt = 5;
    idNew.autocapture = true;
    idNew.nfcTitle = "Kimliği yaklaştır";
    idNew.cameraFacing = "environment";
    idNew.steps =
        std::vector<DocumentStepModel>{{"Ön yüz", {}, {}, "p1", "d1"}, {"Arka yüz", {}, {}, {}, {}}};
    idNew.recordVideo = true;
    idNew.hologramDetection = false;
    // Starts from emptyVersion because the wire carries both "isHidden" and "showOnlyArrow", and
    // their explicit values are taken as sent.
    DocumentVersion idOld = emptyVersion();
    idOld.type = "TUR_ID_0";
    idOld.isHidden = true;
    idOld.showOnlyArrow = false;
    idOld.timeoutSeconds = 30;
    DocumentVersion paNew = convertedVersion();
    paNew.type = "TUR_PA_1";
    paNew.nfcOnly = true;
    paNew.maxNfcAttempt = 2;
    DocumentVersion paOld = convertedVersion();
    paOld.type = "TUR_PA_0";
    paOld.title = "Eski pasaport";
    id.documents =
        std::vector<DocumentModel>{{"ID", std::vector{idNew, idOld}}, {"PA", std::vector{paNew, paOld}}};

    StepConfig selfie;
    selfie.id = "st-2";
    selfie.title = "Selfie";
    selfie.phase = 2;
    // "buttonText": {} gives a present model with every text absent, not an absent model.
    selfie.buttonText = ButtonTextModel{};
    DocumentVersion se0 = convertedVersion();
    se0.type = "XXX_SE_0";
    se0.cameraFacing = "user";
    se0.countDownValue = 3;
    se0.selfieType = 1;
    se0.steps = std::vector<DocumentStepModel>{{{}, {}, "Yüzünü ovale yerleştir", {}, {}}};
    DocumentVersion se1 = convertedVersion();
    se1.type = "XXX_SE_1";
    selfie.documents = std::vector<DocumentModel>{{"SE", std::vector{se0, se1}}};

    StepConfig signature;
    signature.id = "st-3";
    signature.title = "İmza";
    // An empty list on the wire stays a present, empty list.
    signature.mandatoryStepIDs = std::vector<std::string>{};
    DocumentVersion sg0 = convertedVersion();
    sg0.type = "XXX_SG_0";
    DocumentVersion sg1 = convertedVersion();
    sg1.type = "XXX_SG_1";
    sg1.photoLibrary = false;
    signature.documents = std::vector<DocumentModel>{{"SG", std::vector{sg0, sg1}}};

    AppConfigModel tree;
    // The fixture's top-level "version" has no place in the tree; only the two sections are set.
    tree.generalconfigs = g;
    tree.stepConfig = std::vector<StepConfig>{id, selfie, signature};
    return tree;
}

TEST(ApiV2AppConfig, RealisticDocumentConvertsIntoTheExpectedTree) {
    auto tree = decodeAppConfigV2(kFixture);
    ASSERT_TRUE(tree.ok()) << tree.error().describe();
    const AppConfigModel expected = expectedFixtureTree();
    // Compare level by level first, so a difference names its place.
    ASSERT_TRUE(tree->generalconfigs);
    EXPECT_EQ(*tree->generalconfigs, *expected.generalconfigs);
    ASSERT_EQ(tree->stepConfig->size(), 3u);
    // Compares the step's parts before the whole step, so a failure points to the part that
    // differs.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& got = (*tree->stepConfig)[i];
        const auto& want = (*expected.stepConfig)[i];
        EXPECT_EQ(got.buttonText, want.buttonText) << i;
        EXPECT_EQ(got.documents, want.documents) << i;
        EXPECT_EQ(got, want) << i;
    }
    EXPECT_EQ(*tree, expected);
}

TEST(ApiV2AppConfig, WireRecordsRoundTripThroughTheirOwnEncoding) {
    // Decodes into the wire records themselves, without conversion, and checks that encode then
    // decode gives back an equal record.
    auto wire = json::decode<ApiV2_AppConfigModel>(kFixture);
    ASSERT_TRUE(wire.ok());
    auto text = json::encode(*wire);
    ASSERT_TRUE(text.ok());
    auto again = json::decode<ApiV2_AppConfigModel>(*text);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *wire);
    // The wire version writes its size under "width"/"height", never the public keys.
    EXPECT_NE(text->find(R"("width":)"), std::string::npos);
    EXPECT_EQ(text->find("documentWidth"), std::string::npos);
}

// One leaf of the wrong kind anywhere fails the whole document, naming its key path.
TEST(ApiV2AppConfig, ASingleWrongLeafFailsTheWholeDocument) {
    // body is the document to decode. path is the key path the error must name; an empty path
    // means only failure is checked, as for a wrong root kind or broken syntax.
    struct Case {
        const char* body;
        const char* path;
    };
    // Some cases mark the edges of each kind. A number is not a bool (1), a text is not a number,
    // 12.5 is not an integer, 1e40 is out of float range, and 9223372036854775808 is one past the
    // largest int64. A null inside a list fails, while a null field counts as absent.
    const Case cases[] = {
        {R"({"general_configs": "x"})", "general_configs"},
        {R"({"general_configs": []})", "general_configs"},
        {R"({"step_configs": {}})", "step_configs"},
        {R"({"step_configs": [{}, null]})", "step_configs[1]"},
        {R"({"general_configs": {"hideLogo": "true"}})", "general_configs.hideLogo"},
        {R"({"general_configs": {"hideLogo": 1}})", "general_configs.hideLogo"},
        {R"({"general_configs": {"appBackground": 255}})", "general_configs.appBackground"},
        {R"({"general_configs": {"buttonRadiusIOS": "12"}})", "general_configs.buttonRadiusIOS"},
        {R"({"general_configs": {"buttonRadiusIOS": 12.5}})", "general_configs.buttonRadiusIOS"},
        {R"({"general_configs": {"email_otp_enabled": "yes"}})", "general_configs.email_otp_enabled"},
        {R"({"step_configs": [{"phase": "1"}]})", "step_configs[0].phase"},
        {R"({"step_configs": [{"id": 7}]})", "step_configs[0].id"},
        {R"({"step_configs": [{"enabled": 0}]})", "step_configs[0].enabled"},
        {R"({"step_configs": [{"mandatoryStepIDs": ["a", 2]}]})", "step_configs[0].mandatoryStepIDs[1]"},
        {R"({"step_configs": [{"mandatoryStepIDs": ["a", null]}]})", "step_configs[0].mandatoryStepIDs[1]"},
        {R"({"step_configs": [{"buttonText": []}]})", "step_configs[0].buttonText"},
        {R"({"step_configs": [{"buttonColor": {"REJECTED": 1}}]})", "step_configs[0].buttonColor.REJECTED"},
        {R"({"step_configs": [{"documents": [null]}]})", "step_configs[0].documents[0]"},
        {R"({"step_configs": [{"documents": {}}]})", "step_configs[0].documents"},
        {R"({"step_configs": [{"documents": [{"versions": [null]}]}]})",
         "step_configs[0].documents[0].versions[0]"},
        {R"({"step_configs": [{"documents": [{"id": 1}]}]})", "step_configs[0].documents[0].id"},
        {R"({"step_configs": [{"documents": [{"versions": [{"maxAttempt": "3"}]}]}]})",
         "step_configs[0].documents[0].versions[0].maxAttempt"},
        {R"({"step_configs": [{"documents": [{"versions": [{"nfc": 1}]}]}]})",
         "step_configs[0].documents[0].versions[0].nfc"},
        {R"({"step_configs": [{"documents": [{"versions": [{"aspectRatio": "0.6"}]}]}]})",
         "step_configs[0].documents[0].versions[0].aspectRatio"},
        {R"({"step_configs": [{"documents": [{"versions": [{"height": 1e40}]}]}]})",
         "step_configs[0].documents[0].versions[0].height"},
        {R"({"step_configs": [{"documents": [{"versions": [{"steps": [null]}]}]}]})",
         "step_configs[0].documents[0].versions[0].steps[0]"},
        {R"({"step_configs": [{"documents": [{"versions": [{"steps": [{"captureTitle": 5}]}]}]}]})",
         "step_configs[0].documents[0].versions[0].steps[0].captureTitle"},
        {R"({"step_configs": [{"documents": [{"versions": [{"maxAttempt": 9223372036854775808}]}]}]})",
         "step_configs[0].documents[0].versions[0].maxAttempt"},
        {"[]", ""},
        {R"("config")", ""},
        {"{", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = decodeAppConfigV2(std::string_view(c.body));
        ASSERT_FALSE(result.ok());
        // Skips the path check for the cases with an empty path.
        if (*c.path) {
            EXPECT_EQ(result.error().path, c.path);
        }
    }
    // A wrong leaf deep inside the realistic document: its valid general section is not delivered either.
    std::string broken(kFixture);
    // 15 is the length of `"selfieType": 1`. The replacement hits the first version of the selfie
    // step's only document, hence the indices in the expected path.
    broken.replace(broken.find(R"("selfieType": 1)"), 15, R"("selfieType": true)");
    auto result = decodeAppConfigV2(std::string_view(broken));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().path, "step_configs[1].documents[0].versions[0].selfieType");
}

// The configuration is decoded straight into the public tree; the wire records, converted, are
// the reference: the same tree, or the same first error.
TEST(ApiV2AppConfig, DecodingMatchesTheWireRecordsConverted) {
    // Several of these bodies carry more than one wrong leaf. The two decoders must report the
    // same first one, not merely both fail. The valid bodies exercise ignored keys and null
    // fields.
    const std::string_view bodies[] = {
        kFixture,
        R"({"step_configs": [{"documents": [{"versions": [{"steps": [{"confirmationPageTitle": 1,
            "confirmationDescription": 2}]}]}]}]})",
        R"({"step_configs": [{"documents": [{"versions": [{"width": "1", "height": "2", "type": 3}]}]}]})",
        R"({"step_configs": [{"documents": [{"versions": [{"documentWidth": 1.5, "isHidden": null}]}]}]})",
        R"({"step_configs": [{"buttonText": {"APPROVED": 1}, "documents": 5, "optional": "x"}]})",
        R"({"general_configs": {"clearText": "x"}, "step_configs": [{"mandatoryStepIDs": null}]})",
    };
    for (std::string_view body : bodies) {
        SCOPED_TRACE(body.substr(0, 80));
        auto wire = json::decode<ApiV2_AppConfigModel>(body);
        auto tree = decodeAppConfigV2(body);
        ASSERT_EQ(tree.ok(), wire.ok());
        if (wire.ok()) {
            EXPECT_EQ(*tree, toAppConfigModel(*wire));
        } else {
            // Errors compare whole, path included.
            EXPECT_EQ(tree.error(), wire.error());
        }
    }
}

TEST(ApiV2AppConfig, AbsentNullAndEmptyStayDistinct) {
    auto empty = decodeAppConfigV2(std::string_view("{}"));
    ASSERT_TRUE(empty.ok());
    // An empty object leaves both sections absent, like a default-constructed tree.
    EXPECT_EQ(*empty, AppConfigModel{});
    auto nulls = decodeAppConfigV2(std::string_view(R"({"general_configs": null, "step_configs": null})"));
    // A null section is the same as an absent one.
    EXPECT_EQ(*nulls, AppConfigModel{});
    auto camel = decodeAppConfigV2(std::string_view(R"({"generalConfigs": {}, "General_configs": {}})"));
    // Only the exact snake-case key is read; other spellings are ignored.
    EXPECT_FALSE(camel->generalconfigs);

    auto steps = decodeAppConfigV2(std::string_view(R"({"step_configs": [{}, {"documents": []},
        {"documents": [{"id": "X"}, {"id": "Y", "versions": []}]}]})"));
    ASSERT_TRUE(steps.ok());
    const auto& list = *steps->stepConfig;
    ASSERT_EQ(list.size(), 3u);
    // An empty step object converts to a step with every field absent.
    EXPECT_EQ(list[0], StepConfig{});
    EXPECT_EQ(list[1].documents, std::vector<DocumentModel>{});
    // A document without "versions" keeps them absent, while an empty list stays present and
    // empty.
    EXPECT_EQ((*list[2].documents)[0].versions, std::nullopt);
    EXPECT_EQ((*list[2].documents)[1].versions, std::vector<DocumentVersion>{});

    auto emptySteps = decodeAppConfigV2(std::string_view(R"({"step_configs": []})"));
    EXPECT_EQ(emptySteps->stepConfig, std::vector<StepConfig>{});
    // An empty step list is written as [], and the absent general section is left out.
    EXPECT_EQ(json::encode(ApiV2_AppConfigModel{{}, std::vector<ApiV2_StepConfig>{}}).value(),
              R"({"step_configs":[]})");
}

TEST(ApiV2AppConfig, GeneralSectionKeys) {
    // None of these keys is read: the public names are not the wire keys, "clearText" is not a
    // key, and the null appBackground counts as absent.
    auto g = json::decode<ApiV2_GeneralConfig>(
        R"({"buttonRadius": 12, "emailOTPEnabled": true, "ttsVoices": "x", "clearText": "x", "appBackground": null})");
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(*g, ApiV2_GeneralConfig{});
    auto converted = toGeneralConfig(*g);
    EXPECT_EQ(converted, emptyGeneral());  // no built-in text takes the place of an absent one

    ApiV2_GeneralConfig radius;
    radius.buttonRadius = 8;
    // The buttonRadius member is written under the wire key "buttonRadiusIOS".
    EXPECT_EQ(json::encode(radius).value(), R"({"buttonRadiusIOS":8})");
}

TEST(ApiV2AppConfig, DocumentVersionDefaultsAndSizeKeys) {
    auto wire = json::decode<ApiV2_DocumentVersion>(R"({"width": 1.5, "height": 2, "isHidden": null})");
    ASSERT_TRUE(wire.ok());
    // The wire record reads "width" and "height" into its documentWidth and documentHeight
    // members.
    EXPECT_EQ(wire->documentWidth, 1.5f);
    EXPECT_EQ(wire->documentHeight, 2.0f);
    const DocumentVersion v = toDocumentVersion(*wire);
    // A null "isHidden" converts like an absent one, to false.
    EXPECT_EQ(v.isHidden, false);
    EXPECT_EQ(v.showOnlyArrow, true);
    EXPECT_EQ(v.documentWidth, 1.5f);
    EXPECT_EQ(v.nfcTitle, std::nullopt);  // the conversion sets every field, initial texts included

    auto onlyPublicKey = json::decode<ApiV2_DocumentVersion>(R"({"documentWidth": 1.5, "MaxAttempt": 2})");
    // The public size key and a wrongly cased key are both ignored, and a record with every field
    // absent encodes to an empty object.
    EXPECT_EQ(*onlyPublicKey, ApiV2_DocumentVersion{});
    EXPECT_EQ(json::encode(*onlyPublicKey).value(), "{}");

    auto steps = json::decode<ApiV2_DocumentVersion>(R"({"steps": []})");
    // An empty steps list survives both the conversion and the encoding as a present, empty list.
    EXPECT_EQ(toDocumentVersion(*steps).steps, std::vector<DocumentStepModel>{});
    EXPECT_EQ(json::encode(*steps).value(), R"({"steps":[]})");
}

}  // namespace
}  // namespace kyrel
