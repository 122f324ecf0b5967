#pragma once
// What the screens and the NFC alerts read from the stored configuration, each with its fixed
// fallback. A value is taken only when a configuration is stored, it has the section that
// holds the field and the field holds a value; an empty text is a value and is used as it is.
// Each reader takes the snapshot the caller is working with (null: nothing loaded).

#include <optional>
#include <string>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/platform/ui/Color.h"

namespace kyrel::configread {

/// Every capture screen: the logo is hidden exactly when `hideLogo` is true.
bool hideLogo(const AppConfigModel* config);
/// Document capture screen background: `appBackground`, else "000000".
platform::Color documentBackground(const AppConfigModel* config);
/// Manual selfie oval overlay: `appBackground` at alpha 0.5, else "000000" at 0.5.
platform::Color selfieOverlay(const AppConfigModel* config);
/// Manual selfie logo tint and description text: `appFontColor`, else "000000".
platform::Color selfieFont(const AppConfigModel* config);
/// Round capture button fill and ring (selfie, document), manual-crop button fill and capture
/// ring (ID capture): `primaryButtonBackgroundColor`, else "ffffff".
platform::Color primaryButtonBackground(const AppConfigModel* config);
/// ID capture manual-crop title: `primaryButtonTextColor`, else "ffffff".
platform::Color primaryButtonText(const AppConfigModel* config);
/// Document capture approve / try-again titles: the texts, else no title.
std::optional<std::string> confirmTitle(const AppConfigModel* config);
std::optional<std::string> tryAgainTitle(const AppConfigModel* config);
/// Document capture approve / try-again title colour: `onScreenButtonTextColor`, else "ffffff".
platform::Color onScreenButtonText(const AppConfigModel* config);

/// The NFC reading alerts that take their text from the general section.
enum class NfcAlert {
    successfulRead,
    responseError,
    tagNotValid,
    connectionError,
    invalidMRZKey,
    moreThanOneTagFound,
    otherError,
};
std::string nfcAlertText(const AppConfigModel* config, NfcAlert alert);

/// The request the chip-reading sheet shows: the version's `nfcTitle` when it holds a
/// non-empty text, else "Kimliğinizi yaklaştırın".
std::string nfcPrompt(const DocumentVersion* version);
/// True only for the exact `cameraFacing` "user" (front camera); anything else is the back camera.
bool usesFrontCamera(const DocumentVersion* version);
/// The expected height-to-width ratio, or none when absent, zero, negative or not finite
/// (such a value would only be divided by later).
std::optional<float> aspectRatio(const DocumentVersion* version);
/// The document's physical height in millimetres: 85.5 when absent, zero, negative or not finite.
float documentHeight(const DocumentVersion* version);
/// The texts of one page (index from 0), or null when the version has none for it.
const DocumentStepModel* pageTexts(const DocumentVersion* version, std::size_t page);

}  // namespace kyrel::configread
