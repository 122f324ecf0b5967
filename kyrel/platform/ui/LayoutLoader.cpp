/*
 * Turns a JSON layout document into a view tree and wires it to a LayoutBinding. load reads the
 * named file from the resource bundle's layouts directory, refusing files over 1 MiB, and hands
 * the text to loadFromText. loadFromText decodes the text into a tree of Node records and passes
 * it to a Builder. Builder::build creates and styles each view depth-first, recording outlet names
 * and button actions as it goes. Builder::bind then checks every recorded name against the
 * binding, and only after all checks pass does it assign outlets and attach actions. Every error
 * carries the document path of the offending field, such as root.subviews[1].alpha.
 */
#include "kyrel/platform/ui/LayoutLoader.h"

#include <fstream>
#include <iterator>
#include <set>

#include "kyrel/base/JsonCodec.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/platform/ui/MainThread.h"

namespace kyrel::platform::layout {

/// One view of a layout file, as written.
struct Node {
    // Read from the key "class"; make matches it against the built-in classes first and then
    // against the binding's factories.
    std::string className;
    // Must hold exactly four numbers, x, y, width and height, or style fails.
    std::vector<double> frame;
    std::optional<std::string> outlet;
    std::optional<std::string> identifier;
    std::optional<std::int64_t> tag;
    std::optional<bool> hidden;
    std::optional<double> alpha;
    std::optional<std::string> backgroundColor;
    std::optional<double> cornerRadius;
    std::optional<double> borderWidth;
    std::optional<std::string> borderColor;
    std::optional<bool> clipsToBounds;
    std::optional<bool> userInteractionEnabled;
    std::optional<std::string> contentMode;
    std::optional<std::vector<std::string>> autoresizing;
    std::optional<std::string> tintColor;
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::optional<std::string> textColor;
    std::optional<std::string> titleColor;
    std::optional<double> fontSize;
    std::optional<std::string> fontWeight;
    std::optional<std::string> textAlignment;
    std::optional<std::int64_t> numberOfLines;
    std::optional<std::string> action;
    std::optional<std::string> image;
    // Built and added with addSubview in array order.
    std::vector<Node> subviews;
};

struct File {
    Node root;
};

}  // namespace kyrel::platform::layout

KYREL_JSON_RECORD(kyrel::platform::layout::Node);
KYREL_JSON_RECORD(kyrel::platform::layout::File);

using kyrel::platform::layout::File;
using kyrel::platform::layout::Node;

KYREL_JSON_FIELDS(Node,
    json::field("class", &Node::className),
    json::field("frame", &Node::frame),
    json::field("outlet", &Node::outlet),
    json::field("identifier", &Node::identifier),
    json::field("tag", &Node::tag),
    json::field("hidden", &Node::hidden),
    json::field("alpha", &Node::alpha),
    json::field("backgroundColor", &Node::backgroundColor),
    json::field("cornerRadius", &Node::cornerRadius),
    json::field("borderWidth", &Node::borderWidth),
    json::field("borderColor", &Node::borderColor),
    json::field("clipsToBounds", &Node::clipsToBounds),
    json::field("userInteractionEnabled", &Node::userInteractionEnabled),
    json::field("contentMode", &Node::contentMode),
    json::field("autoresizing", &Node::autoresizing),
    json::field("tintColor", &Node::tintColor),
    json::field("text", &Node::text),
    json::field("title", &Node::title),
    json::field("textColor", &Node::textColor),
    json::field("titleColor", &Node::titleColor),
    json::field("fontSize", &Node::fontSize),
    json::field("fontWeight", &Node::fontWeight),
    json::field("textAlignment", &Node::textAlignment),
    json::field("numberOfLines", &Node::numberOfLines),
    json::field("action", &Node::action),
    json::field("image", &Node::image),
    json::optional("subviews", &Node::subviews))

KYREL_JSON_FIELDS(File, json::field("root", &File::root))

namespace kyrel::platform {

namespace {

// A file larger than this (1 MiB) is refused in load before any byte is read.
constexpr std::uintmax_t kMaxLayoutBytes = 1024 * 1024;

// The path names a field in the document, for example "root.subviews[0].frame", so the message can
// point at it.
json::Error fault(const std::string& path, std::string message) {
    return json::Error{std::move(message), path};
}

// Value of one hex digit in either case, or -1 for any other character, which parseColor treats as
// a parse failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// "#RRGGBB", "#RRGGBBAA" or "clear"; nothing else.
std::optional<Color> parseColor(const std::string& text) {
    if (text == "clear") return Color::clear();
    // The length must be 7 or 9, which leaves room for three or four two-digit pairs after the
    // '#'. It is checked before text[0] and the pairs are read, so those reads stay within the
    // string.
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text[0] != '#') return std::nullopt;
    // Alpha defaults to 255 for the seven-character form, and each pair fills parts[k] in order.
    // For example, "#FF8000" gives 255, 128, 0, 255, which becomes Color{1, 128/255, 0, 1}.
    double parts[4] = {0, 0, 0, 255};
    for (std::size_t i = 1, k = 0; i < text.size(); i += 2, ++k) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        parts[k] = hi * 16 + lo;
    }
    return Color{parts[0] / 255, parts[1] / 255, parts[2] / 255, parts[3] / 255};
}

// Looks for an exact, case-sensitive match in table order. An unknown name yields nullopt, which
// each caller turns into an error.
template <class E>
std::optional<E> lookup(const std::string& text, std::initializer_list<std::pair<const char*, E>> table) {
    for (const auto& [name, value] : table) {
        if (text == name) return value;
    }
    return std::nullopt;
}

// Rejects NaN and infinities as well as negative values.
bool finiteNonNegative(double v) {
    return std::isfinite(v) && v >= 0;
}

// One Builder serves one load. build fills outlets_ and actions_, and bind must follow on the same
// instance once the whole tree is built.
class Builder {
  public:
    explicit Builder(const LayoutBinding& binding) : binding_(binding) {}

    // Makes and styles this node's view before its subviews, so outlets and actions are recorded
    // in document order. The first error anywhere ends the whole build, and the partly built tree
    // is dropped with the result.
    json::Result<std::shared_ptr<View>> build(const Node& node, const std::string& path) {
        auto made = make(node.className, path);
        if (!made.ok()) return made.error();
        std::shared_ptr<View> view = *made;
        if (auto failed = style(*view, node, path)) return *failed;
        for (std::size_t i = 0; i < node.subviews.size(); ++i) {
            // Each child path extends its parent's, for example root.subviews[2].subviews[0].
            auto child = build(node.subviews[i], path + ".subviews[" + std::to_string(i) + "]");
            if (!child.ok()) return child.error();
            view->addSubview(*child);
        }
        return view;
    }

    // Runs three passes of checks, then two passes of changes. Every outlet in the file must name
    // a slot that accepts its view, every slot must be named in the file, and every action must
    // exist in the binding. Because outlets_ is a map, outlet errors are reported in name order.
    std::optional<json::Error> bind() {
        for (const auto& [name, found] : outlets_) {
            auto slot = binding_.slots().find(name);
            if (slot == binding_.slots().end()) return fault(found.second, "unknown outlet \"" + name + "\"");
            if (!slot->second.accepts(found.first))
                return fault(found.second, "outlet \"" + name + "\" is of the wrong class");
        }
        for (const auto& [name, slot] : binding_.slots()) {
            // A missing outlet belongs to no field, so its error has an empty path.
            if (!outlets_.count(name)) return fault("", "missing outlet \"" + name + "\"");
        }
        for (const auto& [button, name, path] : actions_) {
            if (!binding_.actions().count(name)) return fault(path, "unknown action \"" + name + "\"");
        }
        // Every name checked: only now does the owner see anything.
        for (const auto& [name, found] : outlets_) binding_.slots().at(name).assign(found.first);
        for (const auto& [button, name, path] : actions_) button->addAction(binding_.actions().at(name));
        return std::nullopt;
    }

  private:
    // Built-in class names are matched first, so a binding class registered under one of them is
    // never used. A binding entry with an empty factory counts as unknown, and a factory that
    // returns nullptr is an error.
    json::Result<std::shared_ptr<View>> make(const std::string& className, const std::string& path) {
        if (className == "View") return std::make_shared<View>();
        if (className == "Label") return std::shared_ptr<View>(std::make_shared<Label>());
        if (className == "Button") return std::shared_ptr<View>(std::make_shared<Button>());
        if (className == "ImageView") return std::shared_ptr<View>(std::make_shared<ImageView>());
        if (auto it = binding_.classes().find(className); it != binding_.classes().end() && it->second) {
            if (auto view = it->second()) return view;
            return fault(path + ".class", "class \"" + className + "\" made no view");
        }
        return fault(path + ".class", "unknown class \"" + className + "\"");
    }

    // Absent text changes nothing. Present text must parse or the field fails, and apply runs only
    // with a parsed colour.
    std::optional<json::Error> color(const std::optional<std::string>& text, const std::string& path,
                                     const std::function<void(const Color&)>& apply) {
        if (!text) return std::nullopt;
        auto parsed = parseColor(*text);
        if (!parsed) return fault(path, "expected a colour \"#RRGGBB\", \"#RRGGBBAA\" or \"clear\"");
        apply(*parsed);
        return std::nullopt;
    }

    // Applies the node's keys to view in a fixed order and stops at the first invalid one, leaving
    // earlier settings applied. Keys for a particular class reach only a view of that class or a
    // subclass, as found by dynamic_cast.
    std::optional<json::Error> style(View& view, const Node& n, const std::string& path) {
        if (n.frame.size() != 4) return fault(path + ".frame", "expected [x, y, width, height]");
        const Rect frame{n.frame[0], n.frame[1], n.frame[2], n.frame[3]};
        // The frame comes first, and a rect that fails isValid, such as one with a negative width,
        // is refused.
        if (!frame.isValid()) return fault(path + ".frame", "width and height must not be negative");
        view.setFrame(frame);

        if (n.outlet) {
            if (n.outlet->empty()) return fault(path + ".outlet", "empty outlet name");
            // A second node with the same outlet name fails here rather than replacing the first.
            if (outlets_.count(*n.outlet)) return fault(path + ".outlet", "outlet \"" + *n.outlet + "\" named twice");
            // The outlet is only recorded here; its slot is checked and assigned in bind.
            // shared_from_this works because every view here comes from make as a shared_ptr.
            outlets_[*n.outlet] = {view.shared_from_this(), path + ".outlet"};
        }
        if (n.identifier) view.setAccessibilityIdentifier(*n.identifier);
        if (n.tag) view.setTag(*n.tag);
        if (n.hidden) view.setHidden(*n.hidden);
        if (n.alpha) {
            // Written as a negated range test so that NaN fails too.
            if (!(*n.alpha >= 0 && *n.alpha <= 1)) return fault(path + ".alpha", "expected a number in 0...1");
            view.setAlpha(*n.alpha);
        }
        if (n.cornerRadius) {
            if (!finiteNonNegative(*n.cornerRadius)) return fault(path + ".cornerRadius", "must not be negative");
            view.layer().setCornerRadius(*n.cornerRadius);
        }
        if (n.borderWidth) {
            if (!finiteNonNegative(*n.borderWidth)) return fault(path + ".borderWidth", "must not be negative");
            view.layer().setBorderWidth(*n.borderWidth);
        }
        if (n.clipsToBounds) view.setClipsToBounds(*n.clipsToBounds);
        if (n.userInteractionEnabled) view.setUserInteractionEnabled(*n.userInteractionEnabled);
        if (auto e = color(n.backgroundColor, path + ".backgroundColor", [&](const Color& c) { view.setBackgroundColor(c); }))
            return e;
        if (auto e = color(n.borderColor, path + ".borderColor", [&](const Color& c) { view.layer().setBorderColor(c); }))
            return e;
        if (auto e = color(n.tintColor, path + ".tintColor", [&](const Color& c) { view.setTintColor(c); })) return e;
        if (n.contentMode) {
            auto mode = lookup<ContentMode>(*n.contentMode, {{"scaleToFill", ContentMode::scaleToFill},
                                                             {"scaleAspectFit", ContentMode::scaleAspectFit},
                                                             {"scaleAspectFill", ContentMode::scaleAspectFill},
                                                             {"center", ContentMode::center}});
            if (!mode) return fault(path + ".contentMode", "unknown content mode");
            view.setContentMode(*mode);
        }
        if (n.autoresizing) {
            AutoresizingMask mask;
            // Each listed flag sets one member of mask. A repeated flag sets the same member
            // again, and an unknown flag fails the node.
            for (const auto& flag : *n.autoresizing) {
                bool* bit = flag == "flexibleLeftMargin"     ? &mask.flexibleLeftMargin
                            : flag == "flexibleWidth"        ? &mask.flexibleWidth
                            : flag == "flexibleRightMargin"  ? &mask.flexibleRightMargin
                            : flag == "flexibleTopMargin"    ? &mask.flexibleTopMargin
                            : flag == "flexibleHeight"       ? &mask.flexibleHeight
                            : flag == "flexibleBottomMargin" ? &mask.flexibleBottomMargin
                                                             : nullptr;
                if (!bit) return fault(path + ".autoresizing", "unknown flag \"" + flag + "\"");
                *bit = true;
            }
            view.setAutoresizingMask(mask);
        }

        // A Font is built from defaults only when a size or weight is given, so a node with just a
        // weight keeps the default size. It is used by Label and Button and ignored on other
        // classes.
        std::optional<Font> font;
        if (n.fontSize || n.fontWeight) {
            font = Font{};
            if (n.fontSize) {
                // This negated range test refuses NaN, zero, negative sizes and sizes of 1000 or
                // more.
                if (!(*n.fontSize > 0 && *n.fontSize < 1000)) return fault(path + ".fontSize", "expected a positive size");
                font->size = *n.fontSize;
            }
            if (n.fontWeight) {
                auto weight = lookup<FontWeight>(*n.fontWeight, {{"regular", FontWeight::regular},
                                                                 {"medium", FontWeight::medium},
                                                                 {"semibold", FontWeight::semibold},
                                                                 {"bold", FontWeight::bold},
                                                                 {"heavy", FontWeight::heavy}});
                if (!weight) return fault(path + ".fontWeight", "unknown weight");
                font->weight = *weight;
            }
        }

        // dynamic_cast also matches subclasses, so a binding class derived from Label or Button
        // takes those keys too.
        auto* label = dynamic_cast<Label*>(&view);
        auto* button = dynamic_cast<Button*>(&view);
        auto* imageView = dynamic_cast<ImageView*>(&view);
        // Label keys on a view that is not a label, including textColor, are skipped without being
        // checked.
        if (label) {
            if (n.text) label->setText(*n.text);
            if (font) label->setFont(*font);
            if (auto e = color(n.textColor, path + ".textColor", [&](const Color& c) { label->setTextColor(c); })) return e;
            if (n.numberOfLines) {
                // Bounded before the cast to int, so the cast cannot overflow; 0 is accepted.
                if (*n.numberOfLines < 0 || *n.numberOfLines > 1000)
                    return fault(path + ".numberOfLines", "expected 0...1000");
                label->setNumberOfLines(static_cast<int>(*n.numberOfLines));
            }
            if (n.textAlignment) {
                auto alignment = lookup<TextAlignment>(*n.textAlignment, {{"natural", TextAlignment::natural},
                                                                         {"left", TextAlignment::left},
                                                                         {"center", TextAlignment::center},
                                                                         {"right", TextAlignment::right}});
                if (!alignment) return fault(path + ".textAlignment", "unknown alignment");
                label->setTextAlignment(*alignment);
            }
        }
        if (button) {
            if (n.title) button->setTitle(*n.title);
            if (font) button->setFont(*font);
            if (auto e = color(n.titleColor, path + ".titleColor", [&](const Color& c) { button->setTitleColor(c); }))
                return e;
        }
        // Unlike the label and button keys, action and image on the wrong class are errors.
        if (n.action) {
            if (!button) return fault(path + ".action", "an action needs a Button");
            // The static_pointer_cast is correct because button is non-null here. The action is
            // attached only in bind, after its name is checked.
            actions_.push_back({std::static_pointer_cast<Button>(view.shared_from_this()), *n.action, path + ".action"});
        }
        if (n.image) {
            if (!imageView) return fault(path + ".image", "an image needs an ImageView");
            imageView->setImage(ImageView::imageNamed(*n.image));  // missing: stays empty
        }
        return std::nullopt;
    }

    // A button whose action name waits for bind, together with the path of the action field for
    // its error.
    struct PendingAction {
        std::shared_ptr<Button> button;
        std::string name;
        std::string path;
    };

    const LayoutBinding& binding_;
    // Maps an outlet name to the view that declared it and the path of its outlet field; style
    // refuses duplicate names.
    std::map<std::string, std::pair<std::shared_ptr<View>, std::string>> outlets_;
    std::vector<PendingAction> actions_;
};

}  // namespace

// Runs decode, build and bind in that order and returns at the first error. bind changes nothing
// unless every check passes, so a failed load leaves the binding's slots and the buttons' actions
// untouched.
json::Result<std::shared_ptr<View>> LayoutLoader::loadFromText(std::string_view text, const LayoutBinding& binding) {
    checkUiThread("LayoutLoader::load");
    auto file = json::decode<File>(text);
    if (!file.ok()) return file.error();
    Builder builder(binding);
    auto root = builder.build(file->root, "root");
    if (!root.ok()) return root.error();
    if (auto failed = builder.bind()) return *failed;
    return root;
}

json::Result<std::shared_ptr<View>> LayoutLoader::load(std::string_view name, const LayoutBinding& binding) {
    // Looks for the name with the json extension in the bundle's layouts directory.
    auto path = ResourceBundle::pathForResource(name, "json", "layouts");
    if (!path) return json::Error{"layout \"" + std::string(name) + "\" not found in the resource bundle", {}};
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    // A size that cannot be read and a file over kMaxLayoutBytes give the same error.
    if (ec || size > kMaxLayoutBytes) return json::Error{"layout \"" + std::string(name) + "\" cannot be read", {}};
    std::ifstream in(*path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof together with failbit, and that case is accepted; any other
    // stream failure is an error.
    if (!in.good() && !in.eof()) return json::Error{"layout \"" + std::string(name) + "\" cannot be read", {}};
    return loadFromText(text, binding);
}

}  // namespace kyrel::platform
