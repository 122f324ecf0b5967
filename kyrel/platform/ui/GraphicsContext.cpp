/*
 * Implements GraphicsContext over a Cairo context. Fill colour, stroke colour and line width are
 * kept in members and applied only when a path is filled or stroked, while cap and join go
 * straight to Cairo. A non-finite point or an invalid BezierPath clears pathOk_, so the next
 * fillPath or strokePath draws nothing but still starts a fresh path: one bad element spoils only
 * that shape. drawText checks its inputs, wraps the text with the wrap helper using Cairo's own
 * advances, keeps the lines that fit and draws them inside a save, clip and restore.
 */
#include "kyrel/platform/ui/GraphicsContext.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "kyrel/base/Utf8.h"
#include "kyrel/platform/ui/CairoImage.h"

namespace kyrel::platform {

namespace {

// Components go to Cairo as they are; the callers in this file only pass colours that were checked
// with isValid.
void setSource(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void selectFont(cairo_t* cr, const Font& font) {
    // Copied into a std::string so Cairo receives a terminated C string.
    cairo_select_font_face(cr, std::string(kFontFamily).c_str(), CAIRO_FONT_SLANT_NORMAL,
                           font.isBold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.size);
}

double advance(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The pen advance, not the ink width; wrapping and alignment both use it, so they agree on
    // line widths.
    return extents.x_advance;
}

/// Greedy wrapping at spaces; a word wider than the line stands on a line of its own.
std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double width, int maxLines) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    // Each newline-separated paragraph wraps on its own; "a\n\nb" gives a blank paragraph between
    // the two.
    while (std::getline(paragraphs, paragraph, '\n')) {
        std::istringstream words(paragraph);
        std::string word, line;
        bool any = false;
        // Extraction splits at any whitespace, so runs of spaces or tabs become a single space.
        while (words >> word) {
            any = true;
            std::string candidate = line.empty() ? word : line + " " + word;
            // The first word on a line is always taken, even when too wide, and maxLines == 1
            // never breaks, leaving the clip to cut the line. With width 100, "hello world" at 90
            // fits; a word that takes it to 130 pushes "hello world" and starts a new line.
            if (line.empty() || maxLines == 1 || advance(cr, candidate) <= width) {
                line = std::move(candidate);
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        // Both branches push, so every paragraph yields at least one line, an empty one when it
        // has no words, and blank lines keep their height.
        if (any || !paragraph.empty()) lines.push_back(line);
        else lines.emplace_back();
    }
    // maxLines of 0 or less means no limit; otherwise the first maxLines lines are kept.
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<std::size_t>(maxLines));
    return lines;
}

}  // namespace

void GraphicsContext::setFillColor(const Color& color) {
    // An invalid colour is ignored and the previous one stays.
    if (color.isValid()) fill_ = color;
}

void GraphicsContext::setStrokeColor(const Color& color) {
    if (color.isValid()) stroke_ = color;
}

void GraphicsContext::setLineWidth(double width) {
    // NaN, infinity and negatives are ignored; zero is kept and makes strokePath draw nothing.
    if (std::isfinite(width) && width >= 0) lineWidth_ = width;
}

void GraphicsContext::setLineCap(LineCap cap) {
    cairo_set_line_cap(cr_, cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}

void GraphicsContext::setLineJoin(LineJoin join) {
    cairo_set_line_join(cr_, join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}

void GraphicsContext::beginPath() {
    cairo_new_path(cr_);
    // A fresh path clears the bad-element flag.
    pathOk_ = true;
}

void GraphicsContext::moveTo(Point p) {
    if (!p.isFinite()) {
        pathOk_ = false;
        return;
    }
    cairo_move_to(cr_, p.x, p.y);
}

void GraphicsContext::addLineTo(Point p) {
    if (!p.isFinite()) {
        pathOk_ = false;
        return;
    }
    // Without a current point the line's end becomes the start of the path.
    if (cairo_has_current_point(cr_)) cairo_line_to(cr_, p.x, p.y);
    else cairo_move_to(cr_, p.x, p.y);
}

void GraphicsContext::closePath() {
    cairo_close_path(cr_);
}

void GraphicsContext::addPath(const BezierPath& path) {
    if (!path.isValid()) {
        pathOk_ = false;
        return;
    }
    appendPath(cr_, path);
}

void GraphicsContext::fillPath(FillRule rule) {
    // Whether or not anything was drawn, the path is reset below so a bad or unused path never
    // carries into the next shape.
    if (pathOk_) {
        setSource(cr_, fill_);
        // Set on every call because Cairo keeps the fill rule as context state.
        cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    }
    beginPath();
}

void GraphicsContext::strokePath() {
    if (pathOk_ && lineWidth_ > 0) {
        setSource(cr_, stroke_);
        cairo_set_line_width(cr_, lineWidth_);
        cairo_stroke(cr_);
    }
    beginPath();
}

void GraphicsContext::fillRect(const Rect& rect) {
    if (!rect.isValid()) return;
    // Starting a new path discards whatever path the caller was building and resets pathOk_, so an
    // earlier bad element does not suppress the rectangle.
    beginPath();
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    fillPath();
}

void GraphicsContext::strokeRect(const Rect& rect) {
    if (!rect.isValid()) return;
    beginPath();
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    strokePath();
}

void GraphicsContext::clearRect(const Rect& rect) {
    if (!rect.isValid()) return;
    // The save and restore confine the CLEAR operator to this call; cairo_new_path still discards
    // any path being built.
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void GraphicsContext::saveGState() {
    cairo_save(cr_);
}

void GraphicsContext::restoreGState() {
    cairo_restore(cr_);
}

void GraphicsContext::clip(const BezierPath& path, FillRule rule) {
    if (!path.isValid()) return;
    // Drops any pending path; the clip lasts until a restoreGState, so callers wrap it in
    // saveGState to undo it.
    cairo_new_path(cr_);
    addPath(path);
    cairo_set_fill_rule(cr_, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect) {
    // The same rect is passed to paintImage twice.
    auto surface = toCairoSurface(image);
    paintImage(cr_, surface.get(), image, rect, rect);
}

void GraphicsContext::drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color,
                               TextAlignment alignment, int maxLines) {
    // Cairo refuses text that is not UTF-8 by putting the whole context into an error state.
    if (text.empty() || !isValidUtf8(text) || !rect.isValid() || rect.isEmpty() || !color.isValid() || !std::isfinite(font.size) ||
        !(font.size > 0)) {
        return;
    }
    // The clip, font and source set below are undone by the restore at the end; text spilling past
    // rect is cut off.
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr_);
    selectFont(cr_, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    auto lines = wrap(cr_, text, rect.width(), maxLines);
    // Lines beyond the height are dropped (at least one stays).
    const double lineHeight = fe.height > 0 ? fe.height : font.size * 1.2;
    // Height 50 with line height 12 keeps floor(4.16) = 4 lines; height 8 gives 0, raised to 1.
    const auto fitting = static_cast<std::size_t>(std::max(1.0, std::floor(rect.height() / lineHeight)));
    if (lines.size() > fitting) lines.resize(fitting);
    const double total = lineHeight * static_cast<double>(lines.size());
    // Centres the block and then drops to the first baseline: y 0, height 50, one 12-point line
    // and ascent 9 give 0 + 19 + 9 = 28.
    double y = rect.y() + (rect.height() - total) / 2 + fe.ascent;
    setSource(cr_, color);
    for (const auto& line : lines) {
        const double width = advance(cr_, line);
        double x = rect.x();
        // Any other alignment starts at the left edge; a line wider than rect gets a negative
        // offset when centred or right-aligned.
        if (alignment == TextAlignment::center) x += (rect.width() - width) / 2;
        else if (alignment == TextAlignment::right) x += rect.width() - width;
        cairo_move_to(cr_, x, y);
        cairo_show_text(cr_, line.c_str());
        y += lineHeight;
    }
    cairo_restore(cr_);
}

}  // namespace kyrel::platform
