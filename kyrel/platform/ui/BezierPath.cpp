/*
 * A path is a flat list of elements. Each element is a type plus three point slots, and pointCount
 * says how many slots are used. The builders append elements, while isValid, bounds and equality
 * read only the used slots. The shape factories trace closed outlines from a moveTo, through lines
 * or cubic curves, to a close. bounds covers both endpoints and control points, so it can be
 * larger than the drawn curve.
 */
#include "kyrel/platform/ui/BezierPath.h"

#include <algorithm>
#include <limits>

namespace kyrel::platform {

namespace {
// Control-point distance of a cubic quarter circle.
constexpr double kKappa = 0.5522847498307936;

// curveTo stores control1, control2 and end, hence 3. close stores no points, so its slots are
// never measured or compared.
int pointCount(BezierPath::ElementType type) {
    switch (type) {
        case BezierPath::ElementType::moveTo:
        case BezierPath::ElementType::lineTo:
            return 1;
        case BezierPath::ElementType::curveTo:
            return 3;
        case BezierPath::ElementType::close:
            return 0;
    }
    return 0;
}
}  // namespace

BezierPath BezierPath::rect(const Rect& r) {
    BezierPath p;
    p.moveTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
    p.close();
    return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double radius) {
    // The radius is clamped to half the shorter side, so radius 50 on a 40×100 rect becomes 20. A
    // NaN or non-positive radius falls back to a plain rect.
    const double limit = std::min(std::abs(r.width()), std::abs(r.height())) / 2;
    const double rad = std::clamp(radius, 0.0, limit);
    if (!(rad > 0)) return rect(r);
    // k is how far each control point sits from its corner along the edge.
    const double k = rad * (1 - kKappa);
    BezierPath p;
    p.moveTo({r.minX() + rad, r.minY()});
    p.lineTo({r.maxX() - rad, r.minY()});
    // Arguments are end first, then the two controls. This corner runs from (maxX − rad, minY) to
    // (maxX, minY + rad).
    p.curveTo({r.maxX(), r.minY() + rad}, {r.maxX() - k, r.minY()}, {r.maxX(), r.minY() + k});
    p.lineTo({r.maxX(), r.maxY() - rad});
    p.curveTo({r.maxX() - rad, r.maxY()}, {r.maxX(), r.maxY() - k}, {r.maxX() - k, r.maxY()});
    p.lineTo({r.minX() + rad, r.maxY()});
    p.curveTo({r.minX(), r.maxY() - rad}, {r.minX() + k, r.maxY()}, {r.minX(), r.maxY() - k});
    p.lineTo({r.minX(), r.minY() + rad});
    p.curveTo({r.minX() + rad, r.minY()}, {r.minX(), r.minY() + k}, {r.minX() + k, r.minY()});
    p.close();
    return p;
}

BezierPath BezierPath::ovalIn(const Rect& r) {
    const double cx = r.midX(), cy = r.midY();
    const double rx = r.width() / 2, ry = r.height() / 2;
    // For a 100×60 rect, rx is 50 and kx is about 27.6. Each quarter starts where the previous one
    // ended.
    const double kx = rx * kKappa, ky = ry * kKappa;
    BezierPath p;
    p.moveTo({cx + rx, cy});
    p.curveTo({cx, cy + ry}, {cx + rx, cy + ky}, {cx + kx, cy + ry});
    p.curveTo({cx - rx, cy}, {cx - kx, cy + ry}, {cx - rx, cy + ky});
    p.curveTo({cx, cy - ry}, {cx - rx, cy - ky}, {cx - kx, cy - ry});
    p.curveTo({cx + rx, cy}, {cx + kx, cy - ry}, {cx + rx, cy - ky});
    p.close();
    return p;
}

void BezierPath::moveTo(Point p) {
    elements_.push_back({ElementType::moveTo, {p, {}, {}}});
}

void BezierPath::lineTo(Point p) {
    elements_.push_back({ElementType::lineTo, {p, {}, {}}});
}

void BezierPath::curveTo(Point end, Point control1, Point control2) {
    // Stored as control1, control2, end, which differs from the parameter order.
    elements_.push_back({ElementType::curveTo, {control1, control2, end}});
}

void BezierPath::close() {
    elements_.push_back({ElementType::close, {}});
}

void BezierPath::append(const BezierPath& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

bool BezierPath::isValid() const {
    for (const auto& e : elements_) {
        for (int i = 0; i < pointCount(e.type); ++i) {
            // Only the used slots are checked, so an unused default point never affects the
            // result.
            if (!e.points[i].isFinite()) return false;
        }
    }
    return true;
}

Rect BezierPath::bounds() const {
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const auto& e : elements_) {
        for (int i = 0; i < pointCount(e.type); ++i) {
            minX = std::min(minX, e.points[i].x);
            minY = std::min(minY, e.points[i].y);
            maxX = std::max(maxX, e.points[i].x);
            maxY = std::max(maxY, e.points[i].y);
        }
    }
    // With no points, minX stays at +infinity, above maxX, and the result is an empty rect; a path
    // of only close elements counts the same way.
    if (minX > maxX) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

bool BezierPath::operator==(const BezierPath& other) const {
    if (elements_.size() != other.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const auto& a = elements_[i];
        const auto& b = other.elements_[i];
        if (a.type != b.type) return false;
        for (int k = 0; k < pointCount(a.type); ++k) {
            // Points are compared exactly, so paths that differ by tiny floating-point amounts are
            // unequal.
            if (!(a.points[k] == b.points[k])) return false;
        }
    }
    return true;
}

}  // namespace kyrel::platform
