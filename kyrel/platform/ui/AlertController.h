#pragma once
// Alerts: a title, a message and buttons (actions), shown over the screen that presents
// them. An alert always has somewhere to be: present() lays it over the root of the
// presenting view (so it is drawn and pressed with that screen, in a window or a rendered
// image) and records it in presentedAlerts(), where a host or a test finds and presses it even
// when no window shows the screen. No screen is ever left waiting on an alert nobody can see.
//
//     auto alert = AlertController::make("Error", "Try again");
//     alert->addAction({"OK", AlertActionStyle::defaultStyle, [](const AlertAction&) { ... }});
//     alert->present(*screen);
//     AlertController::presentedAlerts().back()->press(0);   // as a tap on "OK" would
//
// Pressing an action dismisses the alert first, then runs its handler, once; a press after
// dismissal does nothing.
//
// Threads: main thread only; handlers run synchronously inside press() (or the touch that
// pressed the button). The recorded list holds the presented alerts; dismissal drops them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kyrel::platform {

class View;

enum class AlertActionStyle { defaultStyle, cancel, destructive };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::defaultStyle;
    std::function<void(const AlertAction&)> handler;
};

class AlertController : public std::enable_shared_from_this<AlertController> {
  public:
    static std::shared_ptr<AlertController> make(std::optional<std::string> title,
                                                 std::optional<std::string> message);

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }

    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return actions_; }

    /// Shows the alert over the root of `from`'s tree and records it. Presenting twice does nothing.
    void present(View& from);
    bool isPresented() const { return overlay_ != nullptr; }
    /// Removes the alert without running any handler.
    void dismiss();

    /// Presses action `index` (or the first action titled `title`): dismisses, then runs its
    /// handler once. False when the alert is not presented or there is no such action.
    bool press(std::size_t index);
    bool press(const std::string& title);

    /// The overlay shown while presented (nullptr otherwise), for tests that tap its buttons.
    std::shared_ptr<View> overlay() const { return overlay_; }

    /// The alerts presented now, oldest first.
    static std::vector<std::shared_ptr<AlertController>> presentedAlerts();
    /// Test only: dismisses every presented alert.
    static void dismissAllForTesting();

  private:
    AlertController() = default;
    std::shared_ptr<View> buildOverlay(View& root);

    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::vector<AlertAction> actions_;
    std::shared_ptr<View> overlay_;
};

}  // namespace kyrel::platform
