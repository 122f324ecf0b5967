#pragma once
// Fonts of labels and buttons. Text is drawn in DejaVu Sans (Debian's fonts-dejavu-core), the
// one face every installation has; regular and medium draw as Book, semibold and heavier as Bold.

#include <string_view>

namespace kyrel::platform {

enum class FontWeight { regular, medium, semibold, bold, heavy };

struct Font {
    double size = 17;  ///< points
    FontWeight weight = FontWeight::regular;

    static Font systemFont(double size) { return {size, FontWeight::regular}; }
    static Font boldSystemFont(double size) { return {size, FontWeight::bold}; }
    bool isBold() const { return weight == FontWeight::semibold || weight == FontWeight::bold || weight == FontWeight::heavy; }
    bool operator==(const Font&) const = default;
};

/// The family every text is drawn with.
inline constexpr std::string_view kFontFamily = "DejaVu Sans";

enum class TextAlignment { natural, left, center, right };

}  // namespace kyrel::platform
