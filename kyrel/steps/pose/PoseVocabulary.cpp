/*
 * Maps the pose-step enumerations to and from their raw strings through fixed constexpr tables,
 * supplies the built-in default messages and settings, and loads the guide images named by the two
 * guide tables. Every lookup is a linear scan over a pair array: textOf goes from key to text, and
 * keyOf goes from text to the first key whose text matches. The defaults are built on the first
 * call and kept for the rest of the program. The guide loaders ask the platform image lookup for
 * each bundle name and keep only the images it finds.
 */
#include "kyrel/steps/pose/PoseVocabulary.h"

#include <utility>

#include "kyrel/base/Log.h"
#include "kyrel/platform/ui/ImageView.h"

namespace kyrel {
namespace {

// A fixed list of key/text pairs. Its order is the search order for both lookups and the load
// order for the guide images.
template <class Key, std::size_t N>
using Table = std::array<std::pair<Key, std::string_view>, N>;

// Each of the 23 message keys appears once. The raw texts are not the default messages: some are
// arrows, some are the case name, and some are other texts. So a default message such as "düz bak"
// does not map back to a key.
constexpr Table<poseState, 23> kStates{{
    {poseState::faceTooBig, "Yüzün çok yakın"},
    {poseState::faceTooSmall, "Yüzün çok uzak"},
    {poseState::faceIsOk, "Yuz duzgun"},
    {poseState::closedEyes, "Gözlerin kapalı"},
    {poseState::notInArea, "İstenen içinde değil"},
    {poseState::wrongPose, "Doğru hareket değil"},
    {poseState::holdPhoneVertically, "Telefonu dik tutunuz"},
    {poseState::turnRight, "→"},
    {poseState::turnLeft, "←"},
    {poseState::turnUp, "↑"},
    {poseState::turnDown, "↓"},
    {poseState::lookStraight, "lookStraight"},
    {poseState::next, "Sonraki"},
    {poseState::completed, "İşlem tamam"},
    {poseState::errorMessage, "Lütfen adımları dairenin içinden çıkmadan gerçekleştirin"},
    {poseState::tryAgain, "Tekrar Dene"},
    {poseState::errorTitle, "Başarısız"},
    {poseState::confirm, "Onayla"},
    {poseState::captureDescription, "captureDescription"},
    {poseState::informationScreenDesc1, "informationScreenDesc1"},
    {poseState::informationScreenDesc2, "informationScreenDesc2"},
    {poseState::informationScreenTitle, "informationScreenTitle"},
    {poseState::descriptionHeader, "descriptionHeader"},
}};

// All 14 setting keys, each with its case name as raw value, so a settings key read as text maps
// back by that exact name.
constexpr Table<poseConfigState, 14> kConfig{{
    {poseConfigState::ovalBorderColor, "ovalBorderColor"},
    {poseConfigState::ovalBorderSuccessColor, "ovalBorderSuccessColor"},
    {poseConfigState::primaryButtonBackgroundColor, "primaryButtonBackgroundColor"},
    {poseConfigState::primaryButtonTextColor, "primaryButtonTextColor"},
    {poseConfigState::primaryButtonBorderColor, "primaryButtonBorderColor"},
    {poseConfigState::secondaryButtonBackgroundColor, "secondaryButtonBackgroundColor"},
    {poseConfigState::secondaryButtonTextColor, "secondaryButtonTextColor"},
    {poseConfigState::secondaryButtonBorderColor, "secondaryButtonBorderColor"},
    {poseConfigState::buttonRadius, "buttonRadius"},
    {poseConfigState::appFontColor, "appFontColor"},
    {poseConfigState::appBackgroundColor, "appBackgroundColor"},
    {poseConfigState::poseCount, "poseCount"},
    {poseConfigState::secondaryGuideVisibility, "secondaryGuideVisibility"},
    {poseConfigState::mainGuideVisibility, "mainGuideVisibility"},
}};

// The raw values are the case names. The order here differs from the order of
// kFacePositionAllCases in the header.
constexpr Table<facePosition, 5> kPositions{{
    {facePosition::faceStraight, "faceStraight"},
    {facePosition::faceUp, "faceUp"},
    {facePosition::faceDown, "faceDown"},
    {facePosition::faceLeft, "faceLeft"},
    {facePosition::faceRight, "faceRight"},
}};

// Bundle image names, one per main guide key. The loader asks for them in this order.
constexpr Table<mainGuideImages, 5> kMainGuides{{
    {mainGuideImages::mainGuideUp, "face_up"},
    {mainGuideImages::mainGuideDown, "face_down"},
    {mainGuideImages::mainGuideLeft, "face_left"},
    {mainGuideImages::mainGuideRight, "face_right"},
    {mainGuideImages::mainGuideStraight, "face_straight"},
}};

constexpr Table<secondaryGuideImages, 4> kSecondaryGuides{{
    {secondaryGuideImages::secondaryGuideUp, "arrow_up"},
    {secondaryGuideImages::secondaryGuideDown, "arrow_down"},
    {secondaryGuideImages::secondaryGuideLeft, "arrow_left"},
    {secondaryGuideImages::secondaryGuideRight, "arrow_right"},
}};

// Returns an empty view when the key is absent. Every table here lists each case of its enum, so
// that happens only for a value cast from outside the enum's range.
template <class Key, std::size_t N>
std::string_view textOf(const Table<Key, N>& table, Key key) {
    for (const auto& [k, text] : table)
        if (k == key) return text;
    return {};
}

// Compares the whole text exactly, byte for byte and case-sensitive, so "İşlem Tamam" does not
// match the raw "İşlem tamam".
template <class Key, std::size_t N>
std::optional<Key> keyOf(const Table<Key, N>& table, std::string_view text) {
    for (const auto& [k, t] : table)
        if (t == text) return k;
    return std::nullopt;
}

}  // namespace

// Thin wrappers that bind each enum to its table. A raw value that matches nothing gives
// std::nullopt, not a default key.
std::string_view rawValue(poseState state) { return textOf(kStates, state); }
std::optional<poseState> poseStateFromRawValue(std::string_view raw) { return keyOf(kStates, raw); }
std::string_view rawValue(poseConfigState key) { return textOf(kConfig, key); }
std::optional<poseConfigState> poseConfigStateFromRawValue(std::string_view raw) { return keyOf(kConfig, raw); }
std::string_view rawValue(facePosition position) { return textOf(kPositions, position); }
std::optional<facePosition> facePositionFromRawValue(std::string_view raw) { return keyOf(kPositions, raw); }
std::string_view imageName(mainGuideImages key) { return textOf(kMainGuides, key); }
std::string_view imageName(secondaryGuideImages key) { return textOf(kSecondaryGuides, key); }

// Holds only 9 of the 14 setting keys; keys such as primaryButtonBorderColor and
// mainGuideVisibility have no entry at all. primaryButtonTextColor is present with empty text.
// Every value is text, so poseCount "2" must be parsed by whoever reads it.
const PoseSettings& defaultPoseSettings() {
    // A function-local static is initialised once, even when first called from several threads. It
    // is never deleted, so the returned reference stays valid for the program's whole life.
    static const auto* table = new PoseSettings{
        {poseConfigState::ovalBorderColor, "ffffff"},
        {poseConfigState::ovalBorderSuccessColor, "00ff00"},
        {poseConfigState::primaryButtonBackgroundColor, "ffffff"},
        {poseConfigState::primaryButtonTextColor, ""},
        {poseConfigState::buttonRadius, "10"},
        {poseConfigState::appFontColor, "ffffff"},
        {poseConfigState::appBackgroundColor, "000000"},
        {poseConfigState::poseCount, "2"},
        {poseConfigState::secondaryGuideVisibility, "true"},
    };
    return *table;
}

const PoseMessages& defaultPoseMessages() {
    // 22 keys; captureDescription has no entry. closedEyes and informationScreenDesc2 are present
    // with empty text, so a lookup finds an entry for them rather than finding none.
    static const auto* table = new PoseMessages{
        {poseState::faceTooBig, "Yüzünüz çok yakında"},
        {poseState::faceTooSmall, "Yüzünüz çok uzakta"},
        {poseState::faceIsOk, "Lütfen sabit durun."},
        {poseState::closedEyes, ""},
        {poseState::notInArea, "Yüzünüzü daire içine hizalayın"},
        {poseState::wrongPose, "Yüzün düz konumda olmalı"},
        {poseState::holdPhoneVertically, "Telefonu düz tutun"},
        {poseState::turnRight, "\u2192"},
        {poseState::turnLeft, "\u2190"},
        {poseState::turnUp, "\u2191"},
        {poseState::turnDown, "\u2193"},
        {poseState::lookStraight, "düz bak"},
        {poseState::next, "Sonraki"},
        {poseState::completed, "İşlem Tamam"},
        {poseState::errorMessage, "Lütfen adımları dairenin içinden çıkmadan gerçekleştirin"},
        {poseState::tryAgain, "Tekrar Dene"},
        {poseState::errorTitle, "Başarısız"},
        {poseState::confirm, "Onayla"},
        {poseState::informationScreenDesc1, "Doğrulamaya başlamak için, yüzünü alanın içinde tut"},
        {poseState::informationScreenDesc2, ""},
        {poseState::informationScreenTitle, "Selfie Doğrulama Talimatları"},
        {poseState::descriptionHeader,
         "Lütfen telefonu dik tutun ve yüzünü belirtilen alana hizalamaya özen göster"},
    };
    return *table;
}

namespace {

// Builds a key-to-image map from a name table. A guide whose image cannot be had is logged and
// left out, so the map can be shorter than the table, or even empty.
template <class Key, std::size_t N>
std::map<Key, platform::Image> loadGuides(const Table<Key, N>& names) {
    std::map<Key, platform::Image> images;
    for (const auto& [key, name] : names) {
        // The platform lookup yields an optional image; the found image is moved into the map, not
        // copied.
        if (auto image = platform::ImageView::imageNamed(name)) {
            images.emplace(key, std::move(*image));
        } else {
            // The screen shows nothing there instead of failing.
            logLine("Guide image missing: " + std::string(name));
        }
    }
    return images;
}

}  // namespace

// Each call loads the images from the bundle anew; nothing is cached between calls.
std::map<mainGuideImages, platform::Image> bundleMainGuideImages() { return loadGuides(kMainGuides); }
std::map<secondaryGuideImages, platform::Image> bundleSecondaryGuideImages() { return loadGuides(kSecondaryGuides); }

}  // namespace kyrel
