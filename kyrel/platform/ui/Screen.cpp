/*
 * Holds one process-wide description of the screen's size, scale and brightness behind a single
 * mutex. main() and state() each create a heap object on first call that is never deleted, so both
 * stay usable until the process ends. Setters check their argument before taking the lock and drop
 * invalid values without a report. Getters lock and return a copy.
 */
#include "kyrel/platform/ui/Screen.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kyrel::platform {

struct Screen::State {
    // Mutable so the const getters can lock it.
    mutable std::mutex mutex;
    Size size = kDefaultSize;
    double scale = kDefaultScale;
    double brightness = 1;
};

Screen& Screen::main() {
    static auto* screen = new Screen;
    return *screen;
}

Screen::State& Screen::state() const {
    // A function-local static: every Screen reaches this same State whatever `this` is.
    static auto* s = new State;
    return *s;
}

Rect Screen::bounds() const {
    std::lock_guard lock(state().mutex);
    return {Point{}, state().size};
}

double Screen::scale() const {
    std::lock_guard lock(state().mutex);
    return state().scale;
}

double Screen::brightness() const {
    std::lock_guard lock(state().mutex);
    return state().brightness;
}

void Screen::setSize(Size size) {
    // The negated comparisons reject NaN as well as zero and negative sides.
    if (!size.isValid() || !(size.width > 0) || !(size.height > 0)) return;
    std::lock_guard lock(state().mutex);
    state().size = size;
}

void Screen::setScale(double scale) {
    // std::isfinite drops NaN and both infinities; the second test drops zero and negatives.
    if (!std::isfinite(scale) || !(scale > 0)) return;
    std::lock_guard lock(state().mutex);
    state().scale = scale;
}

void Screen::setBrightness(double brightness) {
    // NaN has to be dropped here, because std::clamp would pass it through unchanged. Infinities
    // are clamped instead, so +inf becomes 1 and -inf becomes 0.
    if (std::isnan(brightness)) return;
    std::lock_guard lock(state().mutex);
    state().brightness = std::clamp(brightness, 0.0, 1.0);
}

void Screen::resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().size = kDefaultSize;
    state().scale = kDefaultScale;
    state().brightness = 1;
}

}  // namespace kyrel::platform
