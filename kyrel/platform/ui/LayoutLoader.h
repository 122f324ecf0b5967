#pragma once
// Named layouts: screens that a phone loads from nib files are built here from JSON files in
// the resource bundle (layouts/<name>.json). The owner names the outlets it requires and the
// actions it offers; the loader builds the tree, checks every name, and only then binds.
//
//     std::weak_ptr<Button> manualcropButton;
//     std::weak_ptr<View> previewCameraView;
//     LayoutBinding binding;
//     binding.outlet("manualcropButton", manualcropButton);
//     binding.outlet("previewCameraView", previewCameraView);
//     binding.action("manualCrop", [this](Button& b) { manualCrop(b); });
//     auto root = LayoutLoader::load("IDCaptureView", binding);
//     if (!root.ok()) { logLine(root.error().describe()); return; }
//
// The file: {"root": NODE}. A NODE is an object with "class" ("View", "Label", "Button",
// "ImageView", or a class the binding registers), "frame" [x, y, width, height], and optional
// members: "outlet", "identifier", "tag", "hidden", "alpha", "backgroundColor", "cornerRadius",
// "borderWidth", "borderColor", "clipsToBounds", "userInteractionEnabled", "contentMode"
// ("scaleToFill", "scaleAspectFit", "scaleAspectFill", "center"), "autoresizing" (a list of
// "flexibleLeftMargin", "flexibleWidth", "flexibleRightMargin", "flexibleTopMargin",
// "flexibleHeight", "flexibleBottomMargin"), "tintColor"; for labels and buttons "text" /
// "title", "textColor" / "titleColor", "fontSize", "fontWeight" ("regular", "medium",
// "semibold", "bold", "heavy"), "textAlignment" ("natural", "left", "center", "right"),
// "numberOfLines"; for buttons "action"; for image views "image" (a bundle image name); and
// "subviews" [NODE, ...]. Colours are "#RRGGBB" or "#RRGGBBAA" text, or "clear".
//
// Errors (a value, never a crash; the owner's outlets stay untouched): a missing bundle or
// file, malformed JSON, a member of the wrong type, a bad frame or colour, an unknown class,
// an outlet named twice, an outlet the owner does not know or of the wrong class, an outlet
// the owner requires that the layout lacks, an action the owner does not offer or on a view
// that is no button. A missing or undecodable image is not an error: the image view stays
// empty.
//
// Threads: main thread (it builds views). Actions run on the main thread when pressed.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "kyrel/base/Json.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

/// What the owner of a layout connects: outlets by name, actions by name, its own classes.
class LayoutBinding {
  public:
    /// One outlet: whether a loaded view fits it, and how it is stored.
    struct Slot {
        std::function<bool(const std::shared_ptr<View>&)> accepts;
        std::function<void(const std::shared_ptr<View>&)> assign;
    };
    using Factory = std::function<std::shared_ptr<View>()>;

    /// A required outlet held weakly (the tree keeps the view alive), as nib outlets are.
    /// `target` must outlive the load() call.
    template <class T>
    void outlet(const std::string& name, std::weak_ptr<T>& target) {
        slots_[name] = Slot{[](const std::shared_ptr<View>& v) { return dynamic_cast<T*>(v.get()) != nullptr; },
                            [&target](const std::shared_ptr<View>& v) { target = std::dynamic_pointer_cast<T>(v); }};
    }
    /// A required outlet held strongly.
    template <class T>
    void outlet(const std::string& name, std::shared_ptr<T>& target) {
        slots_[name] = Slot{[](const std::shared_ptr<View>& v) { return dynamic_cast<T*>(v.get()) != nullptr; },
                            [&target](const std::shared_ptr<View>& v) { target = std::dynamic_pointer_cast<T>(v); }};
    }
    void action(const std::string& name, Button::Action action) { actions_[name] = std::move(action); }
    /// A class the layout may name; `factory` makes an empty view of it.
    void viewClass(const std::string& name, Factory factory) { classes_[name] = std::move(factory); }

    const std::map<std::string, Slot>& slots() const { return slots_; }
    const std::map<std::string, Button::Action>& actions() const { return actions_; }
    const std::map<std::string, Factory>& classes() const { return classes_; }

  private:
    std::map<std::string, Slot> slots_;
    std::map<std::string, Button::Action> actions_;
    std::map<std::string, Factory> classes_;
};

class LayoutLoader {
  public:
    /// Builds layouts/<name>.json from the resource bundle and binds it (see the file comment).
    static json::Result<std::shared_ptr<View>> load(std::string_view name, const LayoutBinding& binding);
    /// The same from JSON text (tests, and hosts that keep layouts elsewhere).
    static json::Result<std::shared_ptr<View>> loadFromText(std::string_view text, const LayoutBinding& binding);
};

}  // namespace kyrel::platform
