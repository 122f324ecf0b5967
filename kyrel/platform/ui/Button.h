#pragma once
// A push button: a title drawn centred in its frame, and actions run when a touch that went
// down on the button is lifted inside it (touch-up inside). Style it as a view (background,
// corners, border).
//
// Threads: main thread only; actions run synchronously inside the touch delivery (TouchInput)
// or sendActions(), once per press.

#include <functional>
#include <string>
#include <vector>

#include "kyrel/platform/ui/Font.h"
#include "kyrel/platform/ui/LocalizedText.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

class Button : public View, public XibLocalizable {
  public:
    using Action = std::function<void(Button&)>;

    explicit Button(const Rect& frame = {});

    /// The title of the normal state.
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const Color& titleColor() const { return titleColor_; }
    void setTitleColor(const Color& color);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }

    /// Adds an action for touch-up inside.
    void addAction(Action action);
    void removeAllActions();
    /// Runs the actions as a press would.
    void sendActions();

    void draw(GraphicsContext& context, const Rect& rect) override;
    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;

  protected:
    void setLocalizedText(std::optional<std::string> text) override { setTitle(text.value_or(std::string())); }

  private:
    /// Ends the press of the tracked touch; a lift inside runs the actions.
    void endTracking(const std::vector<Touch>& touches, bool lifted);

    std::string title_;
    Color titleColor_ = Color::white();
    Font font_ = Font::systemFont(17);
    bool enabled_ = true;
    bool highlighted_ = false;
    bool tracking_ = false;
    int trackedTouch_ = 0;
    std::vector<Action> actions_;
};

}  // namespace kyrel::platform
