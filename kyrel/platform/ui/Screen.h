#pragma once
// The device's main screen: its size in points (390 × 844, a common phone), its scale
// (pixels per point, 3 by default) and its brightness (0...1). Screens are laid out in
// these bounds; the renderer and the window draw at this scale unless told otherwise.
// The host sets them to match where it shows the screens (a smaller window, a 2× surface).
//
// Threads: any; reads and writes are guarded.

#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

class Screen {
  public:
    static constexpr Size kDefaultSize{390, 844};
    static constexpr double kDefaultScale = 3;

    /// The one main screen (created on first use, never destroyed).
    static Screen& main();

    /// (0, 0, width, height) in points.
    Rect bounds() const;
    double scale() const;
    double brightness() const;

    /// A size with a non-finite or non-positive side is ignored.
    void setSize(Size size);
    /// A non-finite or non-positive scale is ignored.
    void setScale(double scale);
    /// Clamped to 0...1; NaN is ignored.
    void setBrightness(double brightness);

    /// Test only: back to the defaults (brightness 1).
    void resetForTesting();

  private:
    Screen() = default;
    ~Screen() = delete;
    struct State;
    State& state() const;
};

}  // namespace kyrel::platform
