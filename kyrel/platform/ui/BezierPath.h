#pragma once
// A vector path in points: sub-paths of straight lines and cubic curves, built from
// rectangles, rounded rectangles and ellipses or element by element. Shape layers fill
// and stroke it; views that draw themselves hand it to their GraphicsContext.
//
//     BezierPath dim = BezierPath::rect(bounds);
//     dim.append(BezierPath::ovalIn({45, 222, 300, 400}));   // with FillRule::evenOdd, a hole
//
// A value type; copying copies the elements. A path holding a non-finite number is drawn as
// nothing at all (isValid() is false), never partly.

#include <vector>

#include "kyrel/platform/ui/Geometry.h"

namespace kyrel::platform {

/// Which points a fill covers where sub-paths overlap.
enum class FillRule { nonZero, evenOdd };

class BezierPath {
  public:
    enum class ElementType { moveTo, lineTo, curveTo, close };
    struct Element {
        ElementType type;
        Point points[3];  ///< moveTo/lineTo: [0]; curveTo: control 1, control 2, end
    };

    BezierPath() = default;
    static BezierPath rect(const Rect& r);
    /// Corners rounded with `radius` (clamped to half the shorter side).
    static BezierPath roundedRect(const Rect& r, double radius);
    /// The ellipse inscribed in `r`.
    static BezierPath ovalIn(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point end, Point control1, Point control2);
    void close();
    /// Adds the sub-paths of `other` after these.
    void append(const BezierPath& other);

    const std::vector<Element>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    /// False when any coordinate is not finite.
    bool isValid() const;
    /// The smallest rectangle holding every point (control points included); zero rect when empty.
    Rect bounds() const;

    bool operator==(const BezierPath& other) const;

  private:
    std::vector<Element> elements_;
};

}  // namespace kyrel::platform
