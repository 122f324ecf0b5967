/*
 * Tests the configuration readers in two groups. The app-wide readers return a fixed fallback when
 * the configuration pointer is null, when there is no general section, or when the section holds
 * no value for the key. Otherwise they return the stored value, and a stored empty text counts as
 * a value. The document-version readers are tested on prompt fallbacks, the exact "user" camera
 * facing, rejection of unusable dimensions, and page lookup by index.
 */
#include "kyrel/config/ConfigReaders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kyrel::configread {
namespace {

using platform::Color;

// Wraps a general section in an otherwise default model, so a test controls only that section.
AppConfigModel withGeneral(GeneralConfig g) {
    AppConfigModel config;
    config.generalconfigs = std::move(g);
    return config;
}

// Expands the field table once per row into `g.member.reset()`. Every listed field ends up absent,
// including any field the type gives a value in code, and a row added to the table is cleared here
// without editing the test.
GeneralConfig emptyGeneral() {
    GeneralConfig g;
#define KYREL_TEST_CLEAR(kind, member, key, init) g.member.reset();
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_TEST_CLEAR)
#undef KYREL_TEST_CLEAR
    return g;
}

TEST(ConfigReaders, FallbacksWithoutConfigurationSectionOrValue) {
    const AppConfigModel noSection;
    const AppConfigModel emptySection = withGeneral(emptyGeneral());
    // The cast gives the braced list one pointer type; a bare nullptr would not deduce together
    // with the two addresses.
    for (const AppConfigModel* config :
         {static_cast<const AppConfigModel*>(nullptr), &noSection, &emptySection}) {
        EXPECT_FALSE(hideLogo(config));
        EXPECT_EQ(documentBackground(config), (Color{0, 0, 0, 1}));
        // The overlay fallback is black at alpha 0.5. Once a background is stored, the overlay
        // takes that colour's channels with the same 0.5 alpha.
        EXPECT_EQ(selfieOverlay(config), (Color{0, 0, 0, 0.5}));
        EXPECT_EQ(selfieFont(config), (Color{0, 0, 0, 1}));
        EXPECT_EQ(primaryButtonBackground(config), (Color{1, 1, 1, 1}));
        EXPECT_EQ(primaryButtonText(config), (Color{1, 1, 1, 1}));
        EXPECT_EQ(onScreenButtonText(config), (Color{1, 1, 1, 1}));
        EXPECT_EQ(confirmTitle(config), std::nullopt);
        EXPECT_EQ(tryAgainTitle(config), std::nullopt);
        EXPECT_EQ(nfcAlertText(config, NfcAlert::successfulRead), "Başarılı şekilde okundu");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::responseError), "Hata oluştu");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::tagNotValid), "Geçersiz kart");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::connectionError), "Bağlantı hatası");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::invalidMRZKey), "Mrz değeri hatalı");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::moreThanOneTagFound), "Birden fazla kart okutulamaz");
        EXPECT_EQ(nfcAlertText(config, NfcAlert::otherError), "Birşeyler ters gitti");
    }
}

// A stored value beats the fallback even when it is the empty text, as shown by tryAgainText and
// nfcTagNotValid. Fields left unset still fall back.
TEST(ConfigReaders, StoredValuesWinAndEmptyTextsAreUsedAsTheyStand) {
    GeneralConfig g = emptyGeneral();
    g.hideLogo = true;
    g.appBackground = "#336699";
    // A hex colour without a leading '#' is accepted too: "ff0000" reads as {1, 0, 0, 1}.
    g.appFontColor = "ff0000";
    g.primaryButtonBackgroundColor = "00ff00";
    g.primaryButtonTextColor = "0000ff";
    g.onScreenButtonTextColor = "000000";
    g.confirmText = "Onayla";
    g.tryAgainText = "";
    g.nfcTagNotValid = "";
    g.mrzKeyNotValidText = "Fotoğrafını çektiğiniz kimliği okuttuğunuzdan emin olun";
    const AppConfigModel config = withGeneral(g);
    EXPECT_TRUE(hideLogo(&config));
    // Each pair of hex digits is divided by 255: 0x33 = 51 gives 0.2, 0x66 = 102 gives 0.4, and
    // 0x99 = 153 gives 0.6. Alpha is fixed at 1.
    EXPECT_EQ(documentBackground(&config), (Color{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1}));
    EXPECT_EQ(selfieOverlay(&config), (Color{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0.5}));
    EXPECT_EQ(selfieFont(&config), (Color{1, 0, 0, 1}));
    EXPECT_EQ(primaryButtonBackground(&config), (Color{0, 1, 0, 1}));
    EXPECT_EQ(primaryButtonText(&config), (Color{0, 0, 1, 1}));
    EXPECT_EQ(onScreenButtonText(&config), (Color{0, 0, 0, 1}));
    EXPECT_EQ(confirmTitle(&config), "Onayla");
    EXPECT_EQ(tryAgainTitle(&config), "");
    EXPECT_EQ(nfcAlertText(&config, NfcAlert::tagNotValid), "");
    EXPECT_EQ(nfcAlertText(&config, NfcAlert::invalidMRZKey),
              "Fotoğrafını çektiğiniz kimliği okuttuğunuzdan emin olun");
    // responseError was never set in `g`, so its fallback text comes back.
    EXPECT_EQ(nfcAlertText(&config, NfcAlert::responseError), "Hata oluştu");

    // An explicit false must read the same as an absent flag.
    GeneralConfig shown = emptyGeneral();
    shown.hideLogo = false;
    const AppConfigModel notHidden = withGeneral(shown);
    EXPECT_FALSE(hideLogo(&notHidden));
}

TEST(ConfigReaders, DocumentVersionRules) {
    EXPECT_EQ(nfcPrompt(nullptr), "Kimliğinizi yaklaştırın");
    DocumentVersion v;  // built in code: holds the initial nfcTitle
    EXPECT_EQ(nfcPrompt(&v), "NFC Okumak İçin Dokun");
    // For the NFC prompt an empty title counts as missing, unlike the general texts above, where
    // an empty text is used as stored.
    v.nfcTitle = "";
    EXPECT_EQ(nfcPrompt(&v), "Kimliğinizi yaklaştırın");
    v.nfcTitle.reset();
    EXPECT_EQ(nfcPrompt(&v), "Kimliğinizi yaklaştırın");

    EXPECT_FALSE(usesFrontCamera(&v));
    // The comparison is exact and case-sensitive: only "user" selects the front camera.
    for (const char* facing : {"User", "USER", "environment", ""}) {
        v.cameraFacing = facing;
        EXPECT_FALSE(usesFrontCamera(&v)) << facing;
    }
    v.cameraFacing = "user";
    EXPECT_TRUE(usesFrontCamera(&v));

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A missing, zero, negative, infinite or NaN value is rejected by both readers. The aspect
    // ratio then becomes none, and the height falls back to 85.5.
    for (std::optional<float> bad : {std::optional<float>(), std::optional(0.0f), std::optional(-1.5f),
                                     std::optional(inf), std::optional(nan)}) {
        v.aspectRatio = bad;
        v.documentHeight = bad;
        EXPECT_EQ(aspectRatio(&v), std::nullopt);
        EXPECT_EQ(documentHeight(&v), 85.5f);
    }
    v.aspectRatio = 0.63f;
    v.documentHeight = 53.98f;
    EXPECT_EQ(aspectRatio(&v), 0.63f);
    EXPECT_EQ(documentHeight(&v), 53.98f);
    EXPECT_EQ(documentHeight(nullptr), 85.5f);

    EXPECT_EQ(pageTexts(&v, 0), nullptr);
    // The first aggregate member is captureTitle, so page 0 gets the title "front".
    v.steps = std::vector<DocumentStepModel>{{"front", {}, {}, {}, {}}};
    ASSERT_NE(pageTexts(&v, 0), nullptr);
    EXPECT_EQ(pageTexts(&v, 0)->captureTitle, "front");
    // An index past the end of the steps gives a null pointer rather than a page.
    EXPECT_EQ(pageTexts(&v, 1), nullptr);
}

}  // namespace
}  // namespace kyrel::configread
