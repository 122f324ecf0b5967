#include "kyrel/capture/CaptureScreen.h"

#include "kyrel/base/Log.h"

namespace kyrel {

using namespace platform;

std::shared_ptr<View> loadScreenLayout(View& screen, std::string_view name, const LayoutBinding& binding) {
    auto loaded = LayoutLoader::load(name, binding);
    if (!loaded.ok()) {
        logLine(std::string(name) + " layout: " + loaded.error().describe());
        return nullptr;
    }
    std::shared_ptr<View> root = loaded.value();
    root->setFrame(screen.bounds());
    screen.addSubview(root);
    return root;
}

void styleCaptureButton(const std::shared_ptr<Button>& button, const std::shared_ptr<View>& ring, Color colour,
                        std::optional<Color> titleColour) {
    if (button) {
        if (titleColour) button->setTitleColor(*titleColour);
        button->layer().setCornerRadius(button->frame().size.width / 2);
        button->setClipsToBounds(true);
        button->setBackgroundColor(colour);
    }
    if (ring) {
        ring->layer().setCornerRadius(ring->frame().size.width / 2);
        ring->setClipsToBounds(true);
        ring->layer().setBorderWidth(4);
        ring->layer().setBorderColor(colour);
    }
}

}  // namespace kyrel
