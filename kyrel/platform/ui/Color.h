#pragma once
// An RGBA colour with components in 0...1, as the views and the configuration use it.

#include <cmath>
#include <string_view>

namespace kyrel::platform {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    /// Colour from hexadecimal text: white space and line breaks trimmed at both ends, one
    /// leading "#" skipped, then the longest run of hex digits (either case) read as a 32-bit
    /// value RRGGBB; the top byte is ignored (AARRGGBB gives RRGGBB) and three digits are not
    /// expanded (FFF reads as 000FFF). Text without a digit gives black. A run longer than
    /// eight digits keeps its last eight. `alpha` is taken unchanged.
    static Color fromHexString(std::string_view hexString, double alpha);

    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }

    /// Every component finite and within 0...1; the renderer draws nothing with any other colour.
    bool isValid() const {
        auto ok = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
        return ok(red) && ok(green) && ok(blue) && ok(alpha);
    }
    Color withAlpha(double a) const { return {red, green, blue, a}; }

    bool operator==(const Color&) const = default;
};

}  // namespace kyrel::platform
