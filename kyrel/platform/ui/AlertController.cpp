/*
 * present() builds the alert as a view tree: a dimmed overlay over the root view, holding a
 * centred box of labels and buttons. It also records a strong reference in a process-wide list,
 * and dismiss() removes both. Buttons hold only a weak reference and route taps through press(),
 * which keeps the alert alive, dismisses it and then calls the handler of a copied action. While
 * shown, the list is what keeps an alert nobody else references alive.
 */
#include "kyrel/platform/ui/AlertController.h"

#include <algorithm>

#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/platform/ui/MainThread.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

namespace {

std::vector<std::shared_ptr<AlertController>>& presented() {
    // Allocated and never freed, so the list is never torn down during static destruction. Its
    // shared_ptrs keep presented alerts alive.
    static auto* list = new std::vector<std::shared_ptr<AlertController>>;  // main thread only
    return *list;
}

constexpr double kBoxWidth = 270;
constexpr double kButtonHeight = 44;
const Color kActionBlue{0, 122 / 255.0, 1, 1};
const Color kDestructiveRed{1, 59 / 255.0, 48 / 255.0, 1};

}  // namespace

std::shared_ptr<AlertController> AlertController::make(std::optional<std::string> title,
                                                       std::optional<std::string> message) {
    // Uses new rather than make_shared because the constructor is private. Shared ownership is
    // required because shared_from_this and weak_from_this are used later.
    std::shared_ptr<AlertController> alert(new AlertController);
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    return alert;
}

void AlertController::addAction(AlertAction action) {
    checkUiThread("AlertController::addAction");
    actions_.push_back(std::move(action));
}

std::shared_ptr<View> AlertController::buildOverlay(View& root) {
    const Rect area = root.bounds();
    auto overlay = std::make_shared<View>(area);
    overlay->setBackgroundColor(Color::black().withAlpha(0.4));
    overlay->setAutoresizingMask({.flexibleWidth = true, .flexibleHeight = true});
    overlay->setAccessibilityIdentifier("alert");

    // Exactly two actions sit side by side in one row. Any other count stacks one action per row,
    // so three actions make three 44-point rows.
    const bool sideBySide = actions_.size() == 2;
    const std::size_t rows = actions_.empty() ? 0 : (sideBySide ? 1 : actions_.size());
    // With both title and message the text takes 20 + 24 + 40 = 84 points, and one stacked action
    // gives a box 128 high.
    const double textHeight = 20 + (title_ ? 24 : 0) + (message_ ? 40 : 0);
    const double height = textHeight + kButtonHeight * static_cast<double>(rows);
    auto box = std::make_shared<View>(
        Rect{area.midX() - kBoxWidth / 2, area.midY() - height / 2, kBoxWidth, height});
    box->setBackgroundColor(Color{0.96, 0.96, 0.96, 1});
    box->layer().setCornerRadius(14);
    box->setClipsToBounds(true);
    box->setAutoresizingMask({.flexibleLeftMargin = true,
                              .flexibleRightMargin = true,
                              .flexibleTopMargin = true,
                              .flexibleBottomMargin = true});
    overlay->addSubview(box);

    double y = 10;
    if (title_) {
        auto label = std::make_shared<Label>(Rect{16, y, kBoxWidth - 32, 24});
        label->setText(*title_);
        label->setFont(Font{17, FontWeight::semibold});
        label->setTextAlignment(TextAlignment::center);
        box->addSubview(label);
        y += 24;
    }
    if (message_) {
        auto label = std::make_shared<Label>(Rect{16, y, kBoxWidth - 32, 40});
        label->setText(*message_);
        label->setFont(Font::systemFont(13));
        label->setTextAlignment(TextAlignment::center);
        label->setNumberOfLines(0);
        box->addSubview(label);
        y += 40;
    }
    // Buttons start at textHeight rather than at the running y. With title and message, y is 74
    // here, which leaves 10 points below the text.
    y = textHeight;
    std::weak_ptr<AlertController> weakSelf = weak_from_this();
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        // Side by side, action 0 starts at x 0 and action 1 at x 135 of the 270-wide box.
        Rect frame = sideBySide ? Rect{i * kBoxWidth / 2, y, kBoxWidth / 2, kButtonHeight}
                                : Rect{0, y + kButtonHeight * static_cast<double>(i), kBoxWidth, kButtonHeight};
        auto separator = std::make_shared<View>(Rect{frame.x(), frame.y(), frame.width(), 0.5});
        separator->setBackgroundColor(Color{0.8, 0.8, 0.8, 1});
        auto button = std::make_shared<Button>(frame);
        button->setTitle(actions_[i].title);
        button->setTitleColor(actions_[i].style == AlertActionStyle::destructive ? kDestructiveRed : kActionBlue);
        button->setFont(Font{17, actions_[i].style == AlertActionStyle::cancel ? FontWeight::semibold
                                                                               : FontWeight::regular});
        button->setAccessibilityIdentifier("alert.action." + std::to_string(i));
        // The weak capture avoids an overlay→button→alert→overlay ownership cycle. A tap after the
        // alert is gone does nothing.
        button->addAction([weakSelf, i](Button&) {
            if (auto self = weakSelf.lock()) self->press(i);
        });
        box->addSubview(button);
        box->addSubview(separator);
    }
    return overlay;
}

void AlertController::present(View& from) {
    checkUiThread("AlertController::present");
    if (overlay_) return;
    View& root = from.root();
    overlay_ = buildOverlay(root);
    root.addSubview(overlay_);
    presented().push_back(shared_from_this());
}

void AlertController::dismiss() {
    checkUiThread("AlertController::dismiss");
    if (!overlay_) return;
    auto overlay = std::move(overlay_);
    overlay_ = nullptr;
    overlay->removeFromSuperview();
    auto& list = presented();
    // Erasing may drop the last strong reference besides the caller's; this is why press() holds
    // keepAlive.
    list.erase(std::remove(list.begin(), list.end(), shared_from_this()), list.end());
}

bool AlertController::press(std::size_t index) {
    checkUiThread("AlertController::press");
    if (!overlay_ || index >= actions_.size()) return false;
    // Without this, dismiss() could destroy the alert before its handler runs.
    auto keepAlive = shared_from_this();
    // A copy, so the handler and title stay valid even if the handler changes actions_.
    const AlertAction action = actions_[index];
    dismiss();
    if (action.handler) action.handler(action);
    return true;
}

bool AlertController::press(const std::string& title) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        // When titles repeat, the first match is pressed.
        if (actions_[i].title == title) return press(i);
    }
    return false;
}

std::vector<std::shared_ptr<AlertController>> AlertController::presentedAlerts() {
    return presented();
}

void AlertController::dismissAllForTesting() {
    // Iterates a copy, because each dismiss() erases from the live list.
    auto list = presented();
    for (auto& alert : list) alert->dismiss();
}

}  // namespace kyrel::platform
