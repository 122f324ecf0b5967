/*
 * General-section readers go through a chain of helpers. general() yields the section or null,
 * field() a pointer to a held member or null, text() substitutes the fallback, and colour() parses
 * the result as hex with an alpha. Version readers test the version pointer and the member
 * directly, and numeric sizes also pass usable().
 */
#include "kyrel/config/ConfigReaders.h"

#include <cmath>

namespace kyrel::configread {

namespace {

// Null when no config is passed or it has no general section.
const GeneralConfig* general(const AppConfigModel* config) {
    return config && config->generalconfigs ? &*config->generalconfigs : nullptr;
}

// Takes a pointer to member so one helper serves every optional text field. The returned pointer
// points into the config, so it is valid only while the caller holds that snapshot.
const std::optional<std::string>* field(const AppConfigModel* config,
                                        std::optional<std::string> GeneralConfig::*member) {
    const GeneralConfig* g = general(config);
    return g && (g->*member) ? &(g->*member) : nullptr;
}

// A held empty text is returned as is; only an unset field takes the fallback.
std::string text(const AppConfigModel* config, std::optional<std::string> GeneralConfig::*member,
                 std::string_view fallback) {
    const auto* value = field(config, member);
    return value ? **value : std::string(fallback);
}

// The fallback goes through the same hex parsing as a configured text.
platform::Color colour(const AppConfigModel* config, std::optional<std::string> GeneralConfig::*member,
                       std::string_view fallback, double alpha = 1.0) {
    return platform::Color::fromHexString(text(config, member, fallback), alpha);
}

// Rejects unset, NaN, infinities, zero and negatives, so that later division by the value is
// meaningful.
bool usable(std::optional<float> value) {
    return value && std::isfinite(*value) && *value > 0;
}

}  // namespace

bool hideLogo(const AppConfigModel* config) {
    const GeneralConfig* g = general(config);
    // An unset hideLogo counts as false.
    return g && g->hideLogo.value_or(false);
}

platform::Color documentBackground(const AppConfigModel* config) {
    return colour(config, &GeneralConfig::appBackground, "000000");
}

platform::Color selfieOverlay(const AppConfigModel* config) {
    // Reads the same field as documentBackground; only the alpha differs.
    return colour(config, &GeneralConfig::appBackground, "000000", 0.5);
}

platform::Color selfieFont(const AppConfigModel* config) {
    return colour(config, &GeneralConfig::appFontColor, "000000");
}

platform::Color primaryButtonBackground(const AppConfigModel* config) {
    return colour(config, &GeneralConfig::primaryButtonBackgroundColor, "ffffff");
}

platform::Color primaryButtonText(const AppConfigModel* config) {
    return colour(config, &GeneralConfig::primaryButtonTextColor, "ffffff");
}

std::optional<std::string> confirmTitle(const AppConfigModel* config) {
    const auto* value = field(config, &GeneralConfig::confirmText);
    // No fallback text: an unset field gives no title.
    return value ? *value : std::nullopt;
}

std::optional<std::string> tryAgainTitle(const AppConfigModel* config) {
    const auto* value = field(config, &GeneralConfig::tryAgainText);
    return value ? *value : std::nullopt;
}

platform::Color onScreenButtonText(const AppConfigModel* config) {
    return colour(config, &GeneralConfig::onScreenButtonTextColor, "ffffff");
}

std::string nfcAlertText(const AppConfigModel* config, NfcAlert alert) {
    // Each listed alert reads its own field with its own fallback; otherError, and any value not
    // listed, reaches the generic text after the switch.
    switch (alert) {
        case NfcAlert::successfulRead:
            return text(config, &GeneralConfig::nfcReadsuccessfullyDescription, "Başarılı şekilde okundu");
        case NfcAlert::responseError:
            return text(config, &GeneralConfig::nfcResponseError, "Hata oluştu");
        case NfcAlert::tagNotValid:
            return text(config, &GeneralConfig::nfcTagNotValid, "Geçersiz kart");
        case NfcAlert::connectionError:
            return text(config, &GeneralConfig::nfcConnectionError, "Bağlantı hatası");
        case NfcAlert::invalidMRZKey:
            return text(config, &GeneralConfig::mrzKeyNotValidText, "Mrz değeri hatalı");
        case NfcAlert::moreThanOneTagFound:
            return text(config, &GeneralConfig::nfcMoreThanOneTagFound, "Birden fazla kart okutulamaz");
        case NfcAlert::otherError:
            break;
    }
    return text(config, &GeneralConfig::nfcSomethingGoesWrongText, "Birşeyler ters gitti");
}

std::string nfcPrompt(const DocumentVersion* version) {
    // Unlike the general texts read through text(), an empty nfcTitle here falls back to the fixed
    // prompt.
    if (version && version->nfcTitle && !version->nfcTitle->empty()) return *version->nfcTitle;
    return "Kimliğinizi yaklaştırın";
}

bool usesFrontCamera(const DocumentVersion* version) {
    // Exact, case-sensitive comparison: "User" or "front" selects the back camera.
    return version && version->cameraFacing && *version->cameraFacing == "user";
}

std::optional<float> aspectRatio(const DocumentVersion* version) {
    if (!version || !usable(version->aspectRatio)) return std::nullopt;
    return version->aspectRatio;
}

float documentHeight(const DocumentVersion* version) {
    // For example, 0, -2 or infinity all give 85.5.
    if (!version || !usable(version->documentHeight)) return 85.5f;
    return *version->documentHeight;
}

const DocumentStepModel* pageTexts(const DocumentVersion* version, std::size_t page) {
    // Points into the version's list. With two entries, page 1 is the last valid index and page 2
    // gives null.
    if (!version || !version->steps || page >= version->steps->size()) return nullptr;
    return &(*version->steps)[page];
}

}  // namespace kyrel::configread
