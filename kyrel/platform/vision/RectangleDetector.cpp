#include "kyrel/platform/vision/RectangleDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

namespace {

constexpr double kWorkingSide = 720.0;  // longest side of the copy the edges are found on, at most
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

// Grey level at a sub-pixel position of the full frame (bilinear), or −1 outside it. Only the
// few hundred pixels the refinement looks at are turned grey.
float sample(const PixelBuffer& frame, float x, float y) {
    if (x < 0 || y < 0 || x > frame.width() - 1.001f || y > frame.height() - 1.001f) return -1;
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const float fx = x - x0, fy = y - y0;
    return (grayAt(frame, x0, y0) * (1 - fx) + grayAt(frame, x0 + 1, y0) * fx) * (1 - fy) +
           (grayAt(frame, x0, y0 + 1) * (1 - fx) + grayAt(frame, x0 + 1, y0 + 1) * fx) * fy;
}

// Moves each side of a quadrilateral found on the small copy onto the strongest edge near it in
// the full frame (sub-pixel, by fitting a line to edge points found across the side), and takes
// the corners as the crossings of neighbouring sides. A side with too few edge points (a side
// along the frame's border) keeps its place; a side at the border is put exactly on it.
Quad refined(const PixelBuffer& frame, const Quad& quad, double scale) {
    const float reach = static_cast<float>(2 * scale + 2);
    std::array<cv::Vec4f, 4> lines;  // direction (vx, vy), point (x0, y0)
    std::array<bool, 4> fitted{};
    for (int side = 0; side < 4; ++side) {
        const cv::Point2f a = quad[side], b = quad[(side + 1) % 4];
        const cv::Point2f along = (b - a) * (1.0f / static_cast<float>(std::max(1e-3, length(a, b))));
        const cv::Point2f normal(-along.y, along.x);
        lines[side] = cv::Vec4f(along.x, along.y, a.x, a.y);
        std::vector<cv::Point2f> points;
        constexpr int kSamples = 32;
        for (int i = 3; i < kSamples - 3; ++i) {  // away from the corners
            const cv::Point2f p = a + (b - a) * (static_cast<float>(i) / kSamples);
            float best = 10.0f, bestT = 0;  // weaker steps are not an edge
            bool found = false;
            std::vector<float> profile;
            for (float t = -reach - 1; t <= reach + 1; t += 1) profile.push_back(sample(frame, p.x + normal.x * t, p.y + normal.y * t));
            for (std::size_t k = 1; k + 1 < profile.size(); ++k) {
                if (profile[k - 1] < 0 || profile[k + 1] < 0) continue;
                const float g = std::abs(profile[k + 1] - profile[k - 1]);
                if (g <= best) continue;
                // Parabola through the neighbouring gradients for the sub-pixel peak.
                float offset = 0;
                if (k >= 2 && k + 2 < profile.size() && profile[k - 2] >= 0 && profile[k + 2] >= 0) {
                    const float gl = std::abs(profile[k] - profile[k - 2]), gr = std::abs(profile[k + 2] - profile[k]);
                    const float denominator = gl - 2 * g + gr;
                    if (denominator < 0) offset = std::clamp(0.5f * (gl - gr) / denominator, -0.5f, 0.5f);
                }
                best = g;
                bestT = static_cast<float>(k) - reach - 1 + offset;
                found = true;
            }
            if (found) points.push_back(p + normal * bestT);
        }
        if (points.size() >= 8) {
            cv::fitLine(points, lines[side], cv::DIST_HUBER, 0, 0.01, 0.01);
            fitted[side] = true;
        }
    }
    Quad out;
    for (int corner = 0; corner < 4; ++corner) {
        const cv::Vec4f& l1 = lines[(corner + 3) % 4];  // the side ending at this corner
        const cv::Vec4f& l2 = lines[corner];            // the side starting at it
        const float det = l1[0] * l2[1] - l1[1] * l2[0];
        cv::Point2f p = quad[corner];
        if (std::abs(det) > 1e-3f) {
            const float t = ((l2[2] - l1[2]) * l2[1] - (l2[3] - l1[3]) * l2[0]) / det;
            const cv::Point2f crossing(l1[2] + t * l1[0], l1[3] + t * l1[1]);
            // Two fitted sides may move a corner the small copy misplaced; a crossing far off
            // (nearly parallel sides) is not trusted.
            const bool bothFitted = fitted[(corner + 3) % 4] && fitted[corner];
            const double limit = bothFitted ? 0.1 * std::min(length(quad[corner], quad[(corner + 1) % 4]),
                                                             length(quad[corner], quad[(corner + 3) % 4]))
                                            : 3 * scale + 2;
            if (length(crossing, p) <= std::max(limit, 3 * scale + 2)) p = crossing;
        }
        // A corner within a working pixel of the border lies on it.
        const float margin = static_cast<float>(scale) + 0.5f;
        if (p.x < margin) p.x = 0;
        if (p.y < margin) p.y = 0;
        if (p.x > frame.width() - margin) p.x = static_cast<float>(frame.width());
        if (p.y > frame.height() - margin) p.y = static_cast<float>(frame.height());
        out[corner] = p;
    }
    return out;
}

NormalizedPoint normalised(cv::Point2f p, int width, int height) {
    return {p.x / width, 1.0 - p.y / height};
}

}  // namespace

std::vector<RectangleObservation> detectRectangles(const PixelBuffer& frame, const RectangleDetectionOptions& options) {
    std::vector<RectangleObservation> found;
    if (!frame.valid() || !(options.minimumAspectRatio <= options.maximumAspectRatio)) return found;
    // A whole factor: area averaging by a whole factor is several times faster.
    const double scale = std::max(1.0, std::ceil(std::max(frame.width(), frame.height()) / kWorkingSide));
    cv::Mat small = toGray(frame, cv::Size(static_cast<int>(frame.width() / scale), static_cast<int>(frame.height() / scale)));
    cv::GaussianBlur(small, small, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(small, edges, 40, 120);
    cv::dilate(edges, edges, cv::Mat());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // A document reaching the frame's border has no edge along it; its outline as a bright (or
    // dark) region against the background still closes there.
    cv::Mat region;
    cv::threshold(small, region, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    for (const cv::Mat& mask : {region, cv::Mat(255 - region)}) {
        std::vector<std::vector<cv::Point>> outlines;
        cv::findContours(mask, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        contours.insert(contours.end(), outlines.begin(), outlines.end());
    }

    const double frameShort = std::min(frame.width(), frame.height());
    struct Candidate {
        Quad quad;
        double area;
        double misfit;   // share of the outline's area the quadrilateral gets wrong
        double support;  // share of the quadrilateral's outline lying on edges
    };
    // A wrongly placed corner (an outline that ran into the background's texture) pulls two
    // sides off the document's edges: such a quadrilateral has less of its outline on edges.
    auto edgeSupport = [&](const Quad& q) {
        int on = 0, total = 0;
        for (int side = 0; side < 4; ++side) {
            const cv::Point2f a = q[side] * (1.0f / static_cast<float>(scale));
            const cv::Point2f b = q[(side + 1) % 4] * (1.0f / static_cast<float>(scale));
            for (int i = 0; i < 50; ++i) {
                const cv::Point2f p = a + (b - a) * (i / 50.0f);
                const int x = std::clamp(static_cast<int>(std::lround(p.x)), 0, edges.cols - 1);
                const int y = std::clamp(static_cast<int>(std::lround(p.y)), 0, edges.rows - 1);
                on += edges.at<uchar>(y, x) != 0;
                ++total;
            }
        }
        return static_cast<double>(on) / total;
    };
    std::vector<Candidate> candidates;
    const double frameArea = static_cast<double>(small.cols) * small.rows;
    for (const auto& contour : contours) {
        // The outline of a region covering the whole frame is the frame itself.
        if (cv::contourArea(contour) > 0.95 * frameArea) continue;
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
        const double area = std::abs(cv::contourArea(std::vector<cv::Point2f>(q.begin(), q.end())));
        const double misfit = std::abs(area - cv::contourArea(contour) * scale * scale) / area;
        if (misfit > 0.05) continue;  // the outline is not a quadrilateral (a blob, a rounded shape)
        candidates.push_back({q, area, misfit, edgeSupport(q)});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.area > b.area; });

    // One document gives several nearly equal outlines (both rims of its edge, its region):
    // keep the one that fits its outline best.
    std::vector<Candidate> kept;
    for (const auto& c : candidates) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const Candidate& k) {
            for (int i = 0; i < 4; ++i) {
                if (length(c.quad[i], k.quad[i]) > 0.05 * frameShort) return false;
            }
            return true;
        });
        if (same == kept.end()) {
            kept.push_back(c);
        } else if (c.support > same->support + 0.02 || (c.support >= same->support - 0.02 && c.misfit < same->misfit)) {
            *same = c;
        }
    }
    if (options.maximumObservations > 0 && static_cast<int>(kept.size()) > options.maximumObservations) {
        kept.resize(static_cast<std::size_t>(options.maximumObservations));
    }

    for (auto& c : kept) {
        const Quad corners = refined(frame, c.quad, scale);
        RectangleObservation o;
        o.topLeft = normalised(corners[0], frame.width(), frame.height());
        o.topRight = normalised(corners[1], frame.width(), frame.height());
        o.bottomRight = normalised(corners[2], frame.width(), frame.height());
        o.bottomLeft = normalised(corners[3], frame.width(), frame.height());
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
    // Warped in the frame's own channel order; only the (smaller) crop is converted.
    cv::Mat warped;
    cv::warpPerspective(matView(frame), warped, homography, cv::Size(static_cast<int>(outW), static_cast<int>(outH)),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    auto crop = PixelBuffer::wrap(warped.cols, warped.rows, warped.step[0],
                                  Bytes(warped.datastart, warped.dataend), frame.pixelFormat());
    if (!crop) return std::nullopt;
    return fromMat(toBgr(*crop));
}

}  // namespace kyrel::platform
