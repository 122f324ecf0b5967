/*
 * Tests the layout loader against the bundled screens and against hand-written bad text. The first
 * test binds every outlet and action a screen contract lists and loads that screen's layout. It
 * then checks that each outlet is filled and each hidden-at-load view is hidden, unhides and taps
 * every bound button through TouchInput to prove the actions are wired, and renders the tree to a
 * saved PNG artifact. The second test registers an owner class and checks that bundled images
 * resolve by name. The third checks that each bad layout yields an error naming the fault while
 * the owner's outlet stays empty.
 */
#include "kyrel/platform/ui/LayoutLoader.h"

#include <gtest/gtest.h>

#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/TouchInput.h"

namespace kyrel::platform {
namespace {

/// The outlets and actions each screen of the SDK requires of its layout.
struct ScreenContract {
    const char* layout;
    // Outlet names are bound through weak pointers to View, Button, Label and ImageView
    // respectively, so a node of a class the pointer type does not accept is rejected as the wrong
    // class.
    std::vector<const char*> views;
    std::vector<const char*> buttons;
    std::vector<const char*> labels;
    std::vector<const char*> images;
    std::vector<const char*> actions;
    // Each name here must also appear in views or buttons, since the hidden check looks it up only
    // in those two maps.
    std::vector<const char*> hiddenAtLoad;
};

TEST(LayoutLoader, BundledScreensLoadWithTheirOutlets) {
    // Rendering at the end draws labels through Fontconfig, whose retained memory the leak checker
    // would otherwise report.
    testing::suppressFontconfigLeaks();
    const ScreenContract screens[] = {
        {"IDCaptureView", {"btnCaptureOuterView", "previewOuterView", "previewCameraView"}, {"manualcropButton"}, {},
         {"testImage"}, {"manualCrop"}, {"btnCaptureOuterView", "manualcropButton"}},
        {"SelfieCaptureView", {"bottomOuterView", "captureOuterView"}, {"captureButtonConfig"}, {"descriptionLabel"},
         {"kyrelLogo"}, {"captureButton"}, {}},
        {"AutoSelfieCaptureView", {"bottomOuterView", "captureOuterView"}, {"captureButtonConfig"},
         {"descriptionLabel"}, {"kyrelLogo"}, {"btnManualCrop"}, {"captureOuterView"}},
        {"PoseEstimationCaptureView", {"bottomOuterView"}, {}, {"descriptionLabel"}, {"kyrelLogo", "secondaryGuideView"},
         {}, {}},
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.layout);
        // The maps own the outlet targets: binding.outlet keeps a reference to each map entry, and
        // std::map never moves elements on insertion, so those references stay valid through
        // load().
        std::map<std::string, std::weak_ptr<View>> views;
        std::map<std::string, std::weak_ptr<Button>> buttons;
        std::map<std::string, std::weak_ptr<Label>> labels;
        std::map<std::string, std::weak_ptr<ImageView>> images;
        std::map<std::string, int> pressed;
        LayoutBinding binding;
        for (const char* n : screen.views) binding.outlet(n, views[n]);
        for (const char* n : screen.buttons) binding.outlet(n, buttons[n]);
        for (const char* n : screen.labels) binding.outlet(n, labels[n]);
        for (const char* n : screen.images) binding.outlet(n, images[n]);
        // Each lambda captures its own name by value, so every action counts its own presses;
        // pressed outlives all taps.
        for (const char* n : screen.actions) binding.action(n, [&pressed, n](Button&) { ++pressed[n]; });

        auto root = LayoutLoader::load(screen.layout, binding);
        ASSERT_TRUE(root.ok()) << root.error().describe();
        for (auto& [name, v] : views) EXPECT_TRUE(v.lock()) << name;
        for (auto& [name, v] : buttons) EXPECT_TRUE(v.lock()) << name;
        for (auto& [name, v] : labels) EXPECT_TRUE(v.lock()) << name;
        for (auto& [name, v] : images) EXPECT_TRUE(v.lock()) << name;
        for (const char* n : screen.hiddenAtLoad) {
            // A name absent from views falls back to buttons; a name absent from both yields an
            // empty pointer and fails the assertion below.
            auto v = views.count(n) ? views[n].lock() : std::shared_ptr<View>(buttons[n].lock());
            ASSERT_TRUE(v);
            EXPECT_TRUE(v->isHidden()) << n;
        }
        // The action is wired: reveal the button and tap it.
        for (auto& [name, weak] : buttons) {
            auto button = weak.lock();
            // The button and every ancestor are shown, so a button hidden at load
            // (manualcropButton, inside the hidden btnCaptureOuterView) can still take the tap.
            for (View* v = button.get(); v; v = v->superview()) v->setHidden(false);
            TouchInput input(*root);
            // The button's centre is converted from its own coordinates to the top coordinate
            // space (nullptr), where the touch input on the root takes the tap.
            input.tap(button->convert(button->bounds().center(), nullptr));
        }
        // Exactly one press per action: zero means no tapped button carries it, and two means two
        // tapped buttons do. PoseEstimationCaptureView lists no buttons and no actions, so nothing
        // is checked for it.
        for (const char* n : screen.actions) EXPECT_EQ(pressed[n], 1) << n;

        // The artifact is saved only when PNG data can be made; a failed render fails the test.
        auto image = Renderer::render(**root, RenderOptions::atScale(1));
        ASSERT_TRUE(image.ok());
        if (auto png = image->pngData()) testing::saveArtifact(std::string("layout-") + screen.layout + ".png", *png);
    }
}

TEST(LayoutLoader, OwnClassesAndImagesByName) {
    // Canvas exists only through the binding's factory, so a filled outlet shows the layout's
    // "Canvas" node was made by that factory and placed directly under the root.
    struct Canvas : View {};
    std::weak_ptr<Canvas> canvas;
    LayoutBinding binding;
    binding.viewClass("Canvas", [] { return std::make_shared<Canvas>(); });
    binding.outlet("signCanvas", canvas);
    auto root = LayoutLoader::load("SignatureVC", binding);
    ASSERT_TRUE(root.ok()) << root.error().describe();
    ASSERT_TRUE(canvas.lock());
    EXPECT_EQ(canvas.lock()->superview(), root->get());

    for (const char* name : {"chip2", "ID_photo", "face_up", "face_down", "face_left", "face_right", "face_straight",
                             "arrow_up", "arrow_down", "arrow_left", "arrow_right", "kyrel_logo"}) {
        EXPECT_TRUE(ImageView::imageNamed(name)) << name;
    }
}

TEST(LayoutLoader, BadLayoutsAreErrorsAndLeaveTheOwnerUntouched) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // part of the described error
    };
    // The first case requires only failure, because an empty expected text is found in any
    // message. Cases that get past frame and class checks carry a Button outlet "button", so a
    // missing-outlet error cannot be the one reported in their place.
    const Case cases[] = {
        {"malformed JSON", R"({"root": {"class": "View", "frame": [0,0,1,1])", ""},
         {"no root", R"({"rooot": {}})", "root"},
         {"frame of three numbers", R"({"root": {"class": "View", "frame": [0, 0, 1]}})", "root.frame"},
         {"frame as text", R"({"root": {"class": "View", "frame": "0 0 1 1"}})", "root.frame"},
         {"negative width", R"({"root": {"class": "View", "frame": [0, 0, -1, 1]}})", "root.frame"},
         {"unknown class",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "subviews": [{"class": "Gizmo", "frame": [0,0,1,1]}]}})",
          "root.subviews[0].class: unknown class"},
         {"outlet named twice",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "outlet": "button", "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button"}]}})",
          "named twice"},
         {"missing outlet", R"({"root": {"class": "View", "frame": [0,0,1,1]}})", "missing outlet \"button\""},
         {"unknown outlet",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button"},
              {"class": "View", "frame": [0,0,1,1], "outlet": "stranger"}]}})",
          "unknown outlet \"stranger\""},
         {"outlet of the wrong class",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "subviews": [
              {"class": "Label", "frame": [0,0,1,1], "outlet": "button"}]}})",
          "wrong class"},
         {"unknown action",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button", "action": "launch"}]}})",
          "unknown action \"launch\""},
         {"action on a plain view",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "action": "press", "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button"}]}})",
          "needs a Button"},
         {"bad colour",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "backgroundColor": "red", "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button"}]}})",
          "root.backgroundColor"},
         {"alpha out of range",
          R"({"root": {"class": "View", "frame": [0,0,1,1], "alpha": 2, "subviews": [
              {"class": "Button", "frame": [0,0,1,1], "outlet": "button"}]}})",
          "root.alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<Button> button;
        LayoutBinding binding;
        binding.outlet("button", button);
        binding.action("press", [](Button&) {});
        auto root = LayoutLoader::loadFromText(c.text, binding);
        ASSERT_FALSE(root.ok());
        // Errors name the member's path, such as root.frame or root.subviews[0].class.
        EXPECT_NE(root.error().describe().find(c.error), std::string::npos) << root.error().describe();
        // Even where a matching Button node was built (the unknown-action case), the owner's
        // outlet stays empty.
        EXPECT_FALSE(button.lock());
    }

    LayoutBinding none;
    auto missing = LayoutLoader::load("NoSuchScreen", none);
    ASSERT_FALSE(missing.ok());
    // A name that climbs out of the layouts folder must fail as well.
    EXPECT_FALSE(LayoutLoader::load("../layouts/IDCaptureView", none).ok());

    // A missing image is no error: the image view stays empty.
    std::weak_ptr<ImageView> icon;
    LayoutBinding withIcon;
    withIcon.outlet("icon", icon);
    // The image name resolves to nothing, yet the load succeeds and the outlet is filled with an
    // empty image view.
    auto root = LayoutLoader::loadFromText(
        R"({"root": {"class": "ImageView", "frame": [0,0,10,10], "outlet": "icon", "image": "no_such_image"}})", withIcon);
    ASSERT_TRUE(root.ok()) << root.error().describe();
    ASSERT_TRUE(icon.lock());
    EXPECT_FALSE(icon.lock()->image());
}

}  // namespace
}  // namespace kyrel::platform
