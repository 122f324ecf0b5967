/*
 * Each setter stores its value and calls setNeedsDisplay, so the text is laid out again on the
 * next draw, which hands everything to GraphicsContext::drawText.
 */
#include "kyrel/platform/ui/Label.h"

#include "kyrel/platform/ui/GraphicsContext.h"

namespace kyrel::platform {

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setDrawsContent(true);
}

void Label::setText(std::string text) {
    checkThread("Label::setText");
    text_ = std::move(text);
    setNeedsDisplay();
}

void Label::setFont(const Font& font) {
    checkThread("Label::setFont");
    font_ = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color& color) {
    checkThread("Label::setTextColor");
    textColor_ = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    checkThread("Label::setTextAlignment");
    alignment_ = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    checkThread("Label::setNumberOfLines");
    // Negative counts become 0, which drawText treats as no line limit.
    numberOfLines_ = lines < 0 ? 0 : lines;
    setNeedsDisplay();
}

void Label::draw(GraphicsContext& context, const Rect& rect) {
    // The text is laid out in the rect passed to draw.
    context.drawText(text_, rect, font_, textColor_, alignment_, numberOfLines_);
}

}  // namespace kyrel::platform
