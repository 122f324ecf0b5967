#pragma once
// A view that shows text: DejaVu Sans at the font's size and weight, in the text colour,
// wrapped at spaces into `numberOfLines` lines (0: as many as fit), centred vertically and
// aligned horizontally, clipped to the frame. User interaction is off by default.
//
// Threads: main thread only.

#include <string>

#include "kyrel/platform/ui/Font.h"
#include "kyrel/platform/ui/LocalizedText.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {

class Label : public View, public XibLocalizable {
  public:
    explicit Label(const Rect& frame = {});

    const std::string& text() const { return text_; }
    /// Text that is not UTF-8 is drawn as nothing.
    void setText(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);

    void draw(GraphicsContext& context, const Rect& rect) override;

  protected:
    void setLocalizedText(std::optional<std::string> text) override { setText(text.value_or(std::string())); }

  private:
    std::string text_;
    Font font_;
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::natural;
    int numberOfLines_ = 1;
};

}  // namespace kyrel::platform
