#pragma once
// One stroke of the signature canvas.

#include <vector>

#include "kyrel/platform/ui/Color.h"
#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

struct Line {
    float strokeWidth = 0;
    Color color;
    std::vector<Point> points;
    bool operator==(const Line&) const = default;
};

}  // namespace kyrel::platform
