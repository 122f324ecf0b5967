/*
 * Holds the out-of-line parts of the screen helpers. loadScreenLayout loads a named layout, sizes
 * its root to the screen and adds it, or logs and reports the failure. styleCaptureButton rounds
 * and colours the capture button and its ring.
 */
#include "kyrel/capture/CaptureScreen.h"

#include "kyrel/base/Log.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel {

using namespace platform;

std::shared_ptr<View> loadScreenLayout(View& screen, std::string_view name, const LayoutBinding& binding,
                                       std::string_view errorType) {
    auto loaded = LayoutLoader::load(name, binding);
    if (!loaded.ok()) {
        // The usual cause is an installed prefix that moved: the line says where the bundle was
        // looked for and how to point the SDK at it.
        std::string looked;
        // Joins the searched folders with ", ", with no separator before the first; for folders a
        // and b the text is "a, b". When there are none, the line says "no folder".
        for (const auto& folder : ResourceBundle::searchedLocations()) {
            looked += looked.empty() ? "" : ", ";
            looked += folder.string();
        }
        logLine(LogLineLevel::warning,
                std::string(name) + " layout: " + loaded.error().describe() + "; the resource bundle was looked for in " +
                    (looked.empty() ? std::string("no folder") : looked) +
                    " (kyrel::platform::ResourceBundle::setLocation points the SDK at another one)");
        // The error is reported on a later turn of the main queue, never inside the caller's
        // set-up. The type and the error are captured as owned strings because the string_view may
        // not outlive the call.
        MainQueue::shared().async(
            [type = std::string(errorType),
             error = KyrelErrorFactory::screenResourcesUnavailable("layout " + std::string(name) + " cannot be loaded")] {
                reportStepError(type, {error});
            });
        return nullptr;
    }
    std::shared_ptr<View> root = loaded.value();
    // The root is sized to the screen's bounds before it is added, so the layout fills the screen.
    root->setFrame(screen.bounds());
    screen.addSubview(root);
    return root;
}

void styleCaptureButton(const std::shared_ptr<Button>& button, const std::shared_ptr<View>& ring, Color colour,
                        std::optional<Color> titleColour) {
    if (button) {
        if (titleColour) button->setTitleColor(*titleColour);
        // A radius of half the width makes a square view round; a 70-point-wide button gets a
        // radius of 35.
        button->layer().setCornerRadius(button->frame().size.width / 2);
        button->setClipsToBounds(true);
        button->setBackgroundColor(colour);
    }
    if (ring) {
        // The ring gets the same rounding plus a 4-point border in the button's colour, and keeps
        // its own background.
        ring->layer().setCornerRadius(ring->frame().size.width / 2);
        ring->setClipsToBounds(true);
        ring->layer().setBorderWidth(4);
        ring->layer().setBorderColor(colour);
    }
}

}  // namespace kyrel
