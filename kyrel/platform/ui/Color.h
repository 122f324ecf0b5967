#pragma once
// An RGBA colour with components in 0...1, as the views and the configuration use it.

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

    bool operator==(const Color&) const = default;
};

}  // namespace kyrel::platform
