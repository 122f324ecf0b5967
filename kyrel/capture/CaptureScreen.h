#pragma once
// What every capture screen does alike to build itself: load its named layout into itself with
// its outlets and button actions bound, and style the round capture button in the configured
// colours. A screen declares its outlets in a LayoutBinding, then:
//
//     platform::LayoutBinding binding;
//     binding.outlet("captureButtonConfig", captureButtonConfig);
//     bindScreenAction(binding, "captureButton", *this, &SelfieCaptureView::captureButton);
//     auto root = loadScreenLayout(*this, "SelfieCaptureView", binding, ErrorType::selfie);
//     if (!root) return false;
//     styleCaptureButton(captureButtonConfig.lock(), captureOuterView.lock(), buttonColour);
//
// Threads: main thread (the view tree's thread), like the screens' set-up.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel {

/// Binds the layout's action `name` to `(screen.*method)()`. The button holds the screen
/// weakly: a press after the screen is gone does nothing. `screen` must already be owned by a
/// shared pointer (screens are made shared before their set-up).
template <class Screen>
void bindScreenAction(platform::LayoutBinding& binding, const std::string& name, Screen& screen,
                      void (Screen::*method)()) {
    std::weak_ptr<platform::View> weak = screen.weak_from_this();
    binding.action(name, [weak, method](platform::Button&) {
        if (auto self = std::static_pointer_cast<Screen>(weak.lock())) ((*self).*method)();
    });
}

/// Loads the bundle's layout `name` with `binding`, sizes its root to `screen`'s bounds and adds
/// it as `screen`'s subview. Returns the root, or null when the layout cannot be loaded (the
/// bundle missing included): nothing is added, the outlets stay untouched, a warning line names
/// the error, the folders the bundle was looked for in and ResourceBundle::setLocation, and the
/// host hears it once as `errorType` ("selfie_error", ...) with 10414, on a later turn of the main
/// queue (never from inside the caller's start). The caller then runs nothing and its step hands
/// out no view.
std::shared_ptr<platform::View> loadScreenLayout(platform::View& screen, std::string_view name,
                                                 const platform::LayoutBinding& binding, std::string_view errorType);

/// A screen's message for `key`, or `fallback` (the key's raw value) when its map has none.
template <class Map>
std::string messageOr(const Map& messages, const typename Map::key_type& key, std::string_view fallback) {
    auto it = messages.find(key);
    return it != messages.end() ? it->second : std::string(fallback);
}

/// The colour a screen's settings give for `key` (six hex digits; an absent entry reads as empty
/// text, which the colour parser turns into its fallback colour).
template <class Map>
platform::Color settingColor(const Map& settings, const typename Map::key_type& key, double alpha = 1.0) {
    auto it = settings.find(key);
    return platform::Color::fromHexString(it != settings.end() ? it->second : std::string(), alpha);
}

/// The capture screens' round capture button: a filled circle inside a 4-point ring, both in
/// `colour`, the title in `titleColour` when given. Either view may be missing.
void styleCaptureButton(const std::shared_ptr<platform::Button>& button, const std::shared_ptr<platform::View>& ring,
                        platform::Color colour, std::optional<platform::Color> titleColour = std::nullopt);

}  // namespace kyrel
