#pragma once
// Plain 2-D geometry of the view tree, in points: points, sizes, rectangles and the affine
// transforms that turn a view about its centre. Values only; no function here throws.
//
// A rectangle with a non-finite or negative field is "bad": the renderer draws nothing for a
// view or a path that carries one (see Renderer.h), so one wrong number cannot poison a frame.

#include <cmath>

namespace kyrel::platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
    /// Finite and not negative.
    bool isValid() const { return std::isfinite(width) && std::isfinite(height) && width >= 0 && height >= 0; }
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    Point center() const { return {midX(), midY()}; }

    /// Finite origin and a valid size.
    bool isValid() const { return origin.isFinite() && size.isValid(); }
    bool isEmpty() const { return !(size.width > 0 && size.height > 0); }
    /// Half-open: the left and top edges are inside, the right and bottom edges are not.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    /// Grown by `dx` and `dy` on every side (shrunk for negative values).
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }

    bool operator==(const Rect&) const = default;
};

/// | a  b  0 |
/// | c  d  0 |   a point (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty), as on a phone.
/// | tx ty 1 |
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform rotation(double radians) {
        const double s = std::sin(radians), co = std::cos(radians);
        return {co, s, -s, co, 0, 0};
    }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

    bool isIdentity() const { return *this == AffineTransform{}; }
    bool isFinite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
               std::isfinite(ty);
    }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    /// This transform followed by `then`.
    AffineTransform concat(const AffineTransform& then) const {
        return {a * then.a + b * then.c,           a * then.b + b * then.d,
                c * then.a + d * then.c,           c * then.b + d * then.d,
                tx * then.a + ty * then.c + then.tx, tx * then.b + ty * then.d + then.ty};
    }
    double determinant() const { return a * d - b * c; }
    /// The inverse, or identity when the transform cannot be inverted.
    AffineTransform inverted() const {
        const double det = determinant();
        if (!(std::abs(det) > 1e-12) || !isFinite()) return {};
        return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    }

    bool operator==(const AffineTransform&) const = default;
};

}  // namespace kyrel::platform
