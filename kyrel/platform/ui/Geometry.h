#pragma once
// Plain 2-D geometry of the view tree, in points.

namespace kyrel::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

}  // namespace kyrel::platform
