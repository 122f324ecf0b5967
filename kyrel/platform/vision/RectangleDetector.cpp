#include "kyrel/platform/vision/RectangleDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

namespace {

constexpr double kWorkingSide = 720.0;  // longer side of the copy the edges are found on
constexpr double kPi = 3.14159265358979323846;

using Quad = std::array<cv::Point2f, 4>;  // top-left, top-right, bottom-right, bottom-left (pixels)

double length(cv::Point2f a, cv::Point2f b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Puts four corners in reading order: top-left, top-right, bottom-right, bottom-left.
Quad ordered(const std::vector<cv::Point>& polygon, double scale) {
    std::array<cv::Point2f, 4> p;
    for (int i = 0; i < 4; ++i) p[i] = cv::Point2f(polygon[i].x * scale, polygon[i].y * scale);
    // Sort around the centre by angle, then start at the corner nearest the top left.
    cv::Point2f centre = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    std::sort(p.begin(), p.end(), [&](cv::Point2f a, cv::Point2f b) {
        return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
    });
    // atan2 with y down runs clockwise on screen: from the left (−π) through the top to the right.
    int first = 0;
    for (int i = 1; i < 4; ++i) {
        if (p[i].x + p[i].y < p[first].x + p[first].y) first = i;
    }
    Quad q;
    for (int i = 0; i < 4; ++i) q[i] = p[(first + i) % 4];
    return q;
}

// Largest deviation of a corner from a right angle, in degrees.
double worstCornerDeviation(const Quad& q) {
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        cv::Point2f a = q[(i + 3) % 4] - q[i];
        cv::Point2f b = q[(i + 1) % 4] - q[i];
        const double cosine = (a.x * b.x + a.y * b.y) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
        const double angle = std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / kPi;
        worst = std::max(worst, std::abs(angle - 90.0));
    }
    return worst;
}

NormalizedPoint normalised(cv::Point2f p, int width, int height) {
    return {p.x / width, 1.0 - p.y / height};
}

}  // namespace

std::vector<RectangleObservation> detectRectangles(const PixelBuffer& frame, const RectangleDetectionOptions& options) {
    std::vector<RectangleObservation> found;
    if (!frame.valid() || !(options.minimumAspectRatio <= options.maximumAspectRatio)) return found;
    const cv::Mat grey = toGray(frame);
    const double scale = std::max(1.0, std::max(grey.cols, grey.rows) / kWorkingSide);
    cv::Mat small;
    cv::resize(grey, small, cv::Size(static_cast<int>(grey.cols / scale), static_cast<int>(grey.rows / scale)), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(small, edges, 40, 120);
    cv::dilate(edges, edges, cv::Mat());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    const double frameShort = std::min(grey.cols, grey.rows);
    struct Candidate {
        Quad quad;
        double area;
    };
    std::vector<Candidate> candidates;
    for (const auto& contour : contours) {
        const double perimeter = cv::arcLength(contour, true);
        if (perimeter * scale < 4 * options.minimumSize * frameShort) continue;  // cannot be big enough
        std::vector<cv::Point> polygon;
        cv::approxPolyDP(contour, polygon, 0.02 * perimeter, true);
        if (polygon.size() != 4 || !cv::isContourConvex(polygon)) continue;
        const Quad q = ordered(polygon, scale);
        const double top = length(q[0], q[1]), right = length(q[1], q[2]);
        const double bottom = length(q[2], q[3]), left = length(q[3], q[0]);
        const double horizontal = (top + bottom) / 2, vertical = (left + right) / 2;
        const double shorter = std::min(horizontal, vertical), longer = std::max(horizontal, vertical);
        if (shorter < options.minimumSize * frameShort || shorter < 2) continue;
        const double aspect = longer / shorter;
        if (aspect < options.minimumAspectRatio || aspect > options.maximumAspectRatio) continue;
        if (worstCornerDeviation(q) > options.quadratureTolerance) continue;
        candidates.push_back({q, std::abs(cv::contourArea(std::vector<cv::Point2f>(q.begin(), q.end())))});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.area > b.area; });

    // The inner and outer rims of one edge give two nearly equal quadrilaterals: keep the first.
    std::vector<Candidate> kept;
    for (const auto& c : candidates) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
            for (int i = 0; i < 4; ++i) {
                if (length(c.quad[i], k.quad[i]) > 0.05 * frameShort) return false;
            }
            return true;
        });
        if (!duplicate) kept.push_back(c);
        if (options.maximumObservations > 0 && static_cast<int>(kept.size()) >= options.maximumObservations) break;
    }

    for (auto& c : kept) {
        // Corner refinement on the full frame: the copy's corners are off by up to `scale` pixels.
        std::vector<cv::Point2f> corners(c.quad.begin(), c.quad.end());
        const int window = std::max(2, static_cast<int>(std::ceil(scale * 1.5)));
        bool inside = std::all_of(corners.begin(), corners.end(), [&](cv::Point2f p) {
            return p.x >= window + 1 && p.y >= window + 1 && p.x < grey.cols - window - 1 && p.y < grey.rows - window - 1;
        });
        if (inside) {
            cv::cornerSubPix(grey, corners, cv::Size(window, window), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 20, 0.05));
            // A refinement that wandered off (a soft corner) is not trusted.
            for (int i = 0; i < 4; ++i) {
                if (length(corners[i], c.quad[i]) > 2.0 * window) corners[i] = c.quad[i];
            }
        }
        RectangleObservation o;
        o.topLeft = normalised(corners[0], grey.cols, grey.rows);
        o.topRight = normalised(corners[1], grey.cols, grey.rows);
        o.bottomRight = normalised(corners[2], grey.cols, grey.rows);
        o.bottomLeft = normalised(corners[3], grey.cols, grey.rows);
        const double minX = std::min({o.topLeft.x, o.topRight.x, o.bottomLeft.x, o.bottomRight.x});
        const double maxX = std::max({o.topLeft.x, o.topRight.x, o.bottomLeft.x, o.bottomRight.x});
        const double minY = std::min({o.topLeft.y, o.topRight.y, o.bottomLeft.y, o.bottomRight.y});
        const double maxY = std::max({o.topLeft.y, o.topRight.y, o.bottomLeft.y, o.bottomRight.y});
        o.boundingBox = {minX, minY, maxX - minX, maxY - minY};
        found.push_back(o);
    }
    return found;
}

std::optional<Image> perspectiveCorrected(const PixelBuffer& frame, const RectangleObservation& quad) {
    if (!frame.valid()) return std::nullopt;
    const int w = frame.width(), h = frame.height();
    auto pixel = [&](NormalizedPoint p) { return cv::Point2f(static_cast<float>(p.x * w), static_cast<float>((1.0 - p.y) * h)); };
    const std::array<cv::Point2f, 4> src = {pixel(quad.topLeft), pixel(quad.topRight), pixel(quad.bottomRight),
                                            pixel(quad.bottomLeft)};
    for (const auto& p : src) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < -w || p.x > 2 * w || p.y < -h || p.y > 2 * h) {
            return std::nullopt;
        }
    }
    const double width = std::max(length(src[0], src[1]), length(src[3], src[2]));
    const double height = std::max(length(src[0], src[3]), length(src[1], src[2]));
    if (width < 2 || height < 2) return std::nullopt;
    const auto outW = static_cast<float>(std::lround(width)), outH = static_cast<float>(std::lround(height));
    const std::array<cv::Point2f, 4> dst = {cv::Point2f(0, 0), cv::Point2f(outW, 0), cv::Point2f(outW, outH),
                                            cv::Point2f(0, outH)};
    // Three collinear corners have no homography: the area test catches them before OpenCV does.
    if (std::abs(cv::contourArea(std::vector<cv::Point2f>(src.begin(), src.end()))) < 4.0) return std::nullopt;
    const cv::Mat homography = cv::getPerspectiveTransform(src.data(), dst.data());
    if (homography.empty()) return std::nullopt;
    cv::Mat warped;
    cv::warpPerspective(toBgr(frame), warped, homography, cv::Size(static_cast<int>(outW), static_cast<int>(outH)),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return fromMat(warped);
}

}  // namespace kyrel::platform
