#include "kyrel/platform/vision/MrzTextRecognizer.h"

// How a frame is read:
//  1. Band search on a copy at most 640 pixels wide: dark ink by adaptive threshold, connected
//     components, the skew angle that lines their centres up into the sharpest rows, rows of
//     components, and the two or three neighbouring long rows of one glyph height that form the
//     zone.
//  2. The band is cut straight from the full frame, deskewed and scaled in one affine warp.
//  3. Each line: glyph components give the cap line and the character pitch (a least-squares
//     fit of glyph centres on cell positions); the line is resampled so one cell is exactly the
//     template pitch.
//  4. Each cell is compared, at every placement within a small slack, with the 37 OCR-B glyphs
//     (rendered once with Cairo) by normalised correlation; the best glyph is the character and
//     its correlation the character's confidence.

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kyrel::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";
constexpr int kPitch = 16;            // canonical cell width of a character, pixels
constexpr int kTemplateMargin = 3;    // rows above the cap height and below the baseline
constexpr int kSearchX = 2;           // horizontal slack of a cell, pixels
constexpr int kSearchY = 2;           // vertical slack of a cell, pixels
constexpr double kBandWidth = 640.0;  // working width of the band search

struct Component {
    float cx, cy;  // centre
    float w, h;    // size
    float x0, y0;  // top-left
};

struct Row {
    float y = 0;       // rotated y of the row
    float height = 0;  // glyph height (80th percentile of the row's components)
    float left = 0;    // rotated x extent
    float right = 0;
};

}  // namespace

struct MrzTextRecognizer::Impl {
    std::optional<std::string> error;
    int capHeight = 0;             // cap height of the templates at the canonical pitch
    double pitchPerCapHeight = 0;  // character pitch over cap height of the font
    int templateHeight = 0;
    cv::Mat templates;  // one row per alphabet character: the CV_32F glyph cell, zero mean, unit norm

    Impl() { renderTemplates(); }

    void renderTemplates();
    TextRecognitionResult recognize(const cv::Mat& image) const;
    bool findBand(const cv::Mat& gray, std::vector<Row>& rows, double& angle, double& scale) const;
    std::optional<RecognizedTextCandidate> readLine(const cv::Mat& strip, int expectedCells) const;
};

void MrzTextRecognizer::Impl::renderTemplates() {
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
    cairo_t* cr = cairo_create(probe);
    cairo_select_font_face(cr, "OCR B", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // The toy font API falls back to another face when OCR-B is missing; check the family.
    bool isOcrB = false;
    if (cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
        cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT) {
        if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled)) {
            isOcrB = face->family_name && std::strcmp(face->family_name, "OCR B") == 0;
            cairo_ft_scaled_font_unlock_face(scaled);
        }
    }
    cairo_font_options_t* fontOptions = cairo_font_options_create();
    cairo_font_options_set_antialias(fontOptions, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fontOptions, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fontOptions, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fontOptions);
    cairo_set_font_size(cr, 100.0);
    cairo_text_extents_t filler, capital;
    cairo_text_extents(cr, "<", &filler);
    cairo_text_extents(cr, "H", &capital);
    cairo_destroy(cr);
    cairo_surface_destroy(probe);
    if (!isOcrB || filler.x_advance <= 0 || capital.height <= 0) {
        cairo_font_options_destroy(fontOptions);
        error = "MRZ text recognition unavailable: the OCR-B font is not installed";
        return;
    }
    const double fontSize = 100.0 * kPitch / filler.x_advance;
    pitchPerCapHeight = filler.x_advance / capital.height;
    capHeight = static_cast<int>(std::lround(capital.height * fontSize / 100.0));
    templateHeight = capHeight + 2 * kTemplateMargin;

    for (char c : kAlphabet) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kPitch, templateHeight);
        cairo_t* glyph = cairo_create(surface);
        cairo_set_font_options(glyph, fontOptions);
        cairo_select_font_face(glyph, "OCR B", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(glyph, fontSize);
        cairo_move_to(glyph, 0, kTemplateMargin + capital.height * fontSize / 100.0);
        const char text[2] = {c, 0};
        cairo_show_text(glyph, text);
        cairo_surface_flush(surface);
        cv::Mat alpha(templateHeight, kPitch, CV_8UC1, cairo_image_surface_get_data(surface),
                      static_cast<std::size_t>(cairo_image_surface_get_stride(surface)));
        cv::Mat ink;
        alpha.convertTo(ink, CV_32F, -1.0 / 255.0, 1.0);  // dark ink on white, as printed
        cv::GaussianBlur(ink, ink, cv::Size(3, 3), 0.6);
        ink -= cv::mean(ink)[0];
        ink /= std::max(cv::norm(ink), 1e-6);
        templates.push_back(ink.reshape(1, 1));
        cairo_destroy(glyph);
        cairo_surface_destroy(surface);
    }
    cairo_font_options_destroy(fontOptions);
}

namespace {

/// Least-squares line y = a + b x through the points.
std::pair<double, double> fitLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    if (x.empty()) return {0.0, 0.0};
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    const double b = sxx > 1e-9 ? sxy / sxx : 0.0;
    return {my - b * mx, b};
}

float percentile(std::vector<float> values, double q) {
    if (values.empty()) return 0.0f;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

std::vector<Component> components(const cv::Mat& binary, int minHeight, int maxHeight, int maxWidth) {
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    std::vector<Component> out;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h < minHeight || h > maxHeight || w > maxWidth) continue;
        if (stats.at<int>(i, cv::CC_STAT_AREA) < 4) continue;
        const float x0 = static_cast<float>(stats.at<int>(i, cv::CC_STAT_LEFT));
        const float y0 = static_cast<float>(stats.at<int>(i, cv::CC_STAT_TOP));
        out.push_back({x0 + w / 2.0f, y0 + h / 2.0f, static_cast<float>(w), static_cast<float>(h), x0, y0});
    }
    return out;
}

/// The skew angle (radians) that lines the component centres up into the sharpest rows.
double dominantAngle(const std::vector<Component>& comps, int height) {
    auto score = [&](double angle) {
        const double s = std::sin(angle), c = std::cos(angle);
        std::vector<int> histogram(static_cast<std::size_t>(height) * 3 + 8, 0);
        for (const auto& comp : comps) {
            if (comp.w > 2.0f * comp.h) continue;
            const double y = -comp.cx * s + comp.cy * c + height;
            const auto bin = static_cast<std::size_t>(std::clamp(y, 0.0, histogram.size() - 1.0));
            ++histogram[bin];
        }
        double total = 0;
        for (std::size_t i = 1; i < histogram.size(); ++i) {
            const double pair = histogram[i] + histogram[i - 1];
            total += pair * pair;
        }
        return total;
    };
    constexpr double kDegree = CV_PI / 180.0;
    double best = 0, bestScore = -1;
    for (double a = -8.0; a <= 8.0; a += 0.5) {
        if (const double v = score(a * kDegree); v > bestScore) bestScore = v, best = a;
    }
    const double coarse = best;
    for (double a = coarse - 0.4; a <= coarse + 0.4; a += 0.1) {
        if (const double v = score(a * kDegree); v > bestScore) bestScore = v, best = a;
    }
    return best * kDegree;
}

}  // namespace

bool MrzTextRecognizer::Impl::findBand(const cv::Mat& gray, std::vector<Row>& chosen, double& angle,
                                       double& scale) const {
    scale = std::min(1.0, kBandWidth / std::max(gray.cols, gray.rows));
    cv::Mat small;
    if (scale < 1.0) {
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
    } else {
        small = gray;
    }
    cv::Mat ink;
    const int block = std::max(15, small.cols / 30) | 1;
    cv::adaptiveThreshold(small, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, 20);
    const std::vector<Component> comps = components(ink, 4, small.rows / 8, small.cols / 3);
    if (comps.size() < 20) return false;

    angle = dominantAngle(comps, small.rows);
    const double s = std::sin(angle), c = std::cos(angle);
    struct Rotated {
        Component comp;
        float x, y;
    };
    std::vector<Rotated> rotated;
    rotated.reserve(comps.size());
    for (const auto& comp : comps) {
        rotated.push_back({comp, static_cast<float>(comp.cx * c + comp.cy * s),
                           static_cast<float>(-comp.cx * s + comp.cy * c)});
    }
    std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) { return a.y < b.y; });

    // Rows: runs of components whose rotated centres lie close together.
    std::vector<std::vector<Rotated>> clusters;
    double sumY = 0;
    for (const auto& r : rotated) {
        if (!clusters.empty()) {
            const double meanY = sumY / static_cast<double>(clusters.back().size());
            if (std::abs(r.y - meanY) <= 0.45 * std::max(r.comp.h, clusters.back().front().comp.h)) {
                clusters.back().push_back(r);
                sumY += r.y;
                continue;
            }
        }
        clusters.push_back({r});
        sumY = r.y;
    }

    std::vector<Row> rows;
    for (auto& cluster : clusters) {
        if (cluster.size() < 10) continue;
        std::vector<float> heights;
        for (const auto& r : cluster) heights.push_back(r.comp.h);
        const float height = percentile(heights, 0.8);
        std::sort(cluster.begin(), cluster.end(),
                  [](const Rotated& a, const Rotated& b) { return a.x < b.x; });
        // The longest run of components without a wide gap.
        std::size_t bestStart = 0, bestEnd = 0, start = 0;
        float bestExtent = -1;
        for (std::size_t i = 1; i <= cluster.size(); ++i) {
            const bool split = i == cluster.size() || cluster[i].x - cluster[i].comp.w / 2 -
                                                              (cluster[i - 1].x + cluster[i - 1].comp.w / 2) >
                                                          2.5f * height;
            if (!split) continue;
            const float extent =
                cluster[i - 1].x + cluster[i - 1].comp.w / 2 - (cluster[start].x - cluster[start].comp.w / 2);
            if (extent > bestExtent) bestExtent = extent, bestStart = start, bestEnd = i;
            start = i;
        }
        if (bestEnd - bestStart < 10 || bestExtent < 18.0f * height) continue;
        Row row;
        float sy = 0;
        for (std::size_t i = bestStart; i < bestEnd; ++i) sy += cluster[i].y;
        row.y = sy / static_cast<float>(bestEnd - bestStart);
        row.height = height;
        row.left = cluster[bestStart].x - cluster[bestStart].comp.w / 2;
        row.right = cluster[bestEnd - 1].x + cluster[bestEnd - 1].comp.w / 2;
        rows.push_back(std::move(row));
    }

    // The zone: two or three neighbouring rows of one glyph height, one spacing and aligned
    // left edges; the group whose shortest row is longest wins.
    auto fits = [](const Row& a, const Row& b) {
        const float h = std::max(a.height, b.height);
        const float ratio = std::min(a.height, b.height) / h;
        const float gap = b.y - a.y;
        const float extentRatio =
            std::min(a.right - a.left, b.right - b.left) / std::max(a.right - a.left, b.right - b.left);
        return ratio > 0.7f && gap > 1.2f * h && gap < 3.2f * h && std::abs(a.left - b.left) < 2.5f * h &&
               extentRatio > 0.75f;
    };
    float bestScore = 0;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (!fits(rows[i], rows[i + 1])) continue;
        std::vector<Row> group = {rows[i], rows[i + 1]};
        if (i + 2 < rows.size() && fits(rows[i + 1], rows[i + 2])) group.push_back(rows[i + 2]);
        float shortest = 1e9f;
        for (const auto& row : group) shortest = std::min(shortest, row.right - row.left);
        const float groupScore = shortest * (group.size() == 3 ? 1.05f : 1.0f);
        if (groupScore > bestScore) bestScore = groupScore, chosen = group;
    }
    return !chosen.empty();
}

std::optional<RecognizedTextCandidate> MrzTextRecognizer::Impl::readLine(const cv::Mat& strip,
                                                                         int expectedCells) const {
    cv::Mat binary;
    cv::threshold(strip, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    std::vector<Component> comps = components(binary, 3, strip.rows, strip.cols / 4);
    if (comps.size() < 8) return std::nullopt;
    std::vector<float> heights;
    for (const auto& comp : comps) heights.push_back(comp.h);
    const float capHeightHere = percentile(heights, 0.85);
    std::vector<Component> tall;
    for (const auto& comp : comps) {
        if (comp.h >= 0.75f * capHeightHere && comp.h <= 1.35f * capHeightHere &&
            comp.w < 1.2f * capHeightHere) {
            tall.push_back(comp);
        }
    }
    if (tall.size() < 5) return std::nullopt;
    std::sort(tall.begin(), tall.end(), [](const Component& a, const Component& b) { return a.cx < b.cx; });

    // Cap line across the line (a residual skew shows as a slope).
    std::vector<double> xs, tops;
    for (const auto& comp : tall) {
        xs.push_back(comp.cx);
        tops.push_back(comp.y0);
    }
    const auto [topAt0, topSlope] = fitLine(xs, tops);

    // Pitch: glyph centres sit on a + k p. Fit over a growing stretch of the line so a small
    // error of the first guess cannot skip a cell, leave out centres that miss their cell
    // (specks, touching glyphs), and start from each of the first few glyphs in turn: the
    // start that explains the most glyphs wins.
    const double firstGuess = pitchPerCapHeight * capHeightHere;
    auto fitFrom = [&](double startX, double& origin, double& pitch) {
        origin = startX;
        pitch = firstGuess;
        for (double reach : {4.0, 8.0, 16.0, 32.0, 1e9}) {
            std::vector<double> ks, cs;
            for (const auto& comp : tall) {
                const double k = std::round((comp.cx - origin) / pitch);
                if (k < 0) continue;
                if (k > reach) break;
                if (std::abs(comp.cx - (origin + k * pitch)) > 0.3 * pitch) continue;
                ks.push_back(k);
                cs.push_back(comp.cx);
            }
            if (ks.size() < 3 || ks.back() < 2) break;
            const auto [a, p] = fitLine(ks, cs);
            if (p < 0.7 * firstGuess || p > 1.4 * firstGuess) return 0;
            origin = a;
            pitch = p;
        }
        int inliers = 0;
        for (const auto& comp : tall) {
            const double k = std::round((comp.cx - origin) / pitch);
            if (k >= 0 && std::abs(comp.cx - (origin + k * pitch)) < 0.2 * pitch) ++inliers;
        }
        return inliers;
    };
    double origin = 0, pitch = 0;
    int mostInliers = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, tall.size()); ++i) {
        double a = 0, p = 0;
        if (const int inliers = fitFrom(tall[i].cx, a, p); inliers > mostInliers) {
            mostInliers = inliers;
            origin = a;
            pitch = p;
        }
    }
    if (mostInliers < 5) return std::nullopt;
    // Cells up to the last ink of the line (fillers included).
    float right = 0;
    for (const auto& comp : comps) {
        if (comp.h >= 0.3f * capHeightHere &&
            std::abs(comp.cy - (topAt0 + topSlope * comp.cx + capHeightHere / 2)) < 0.6f * capHeightHere) {
            right = std::max(right, comp.x0 + comp.w);
        }
    }
    int cells = static_cast<int>(std::lround((right - origin) / pitch - 0.35)) + 1;
    if (expectedCells > 0 && std::abs(cells - expectedCells) <= 3) cells = expectedCells;
    if (cells < 5 || cells > 60) return std::nullopt;

    // Resample the line so one cell is exactly the template pitch.
    const double f = kPitch / pitch;
    cv::Mat line;
    cv::resize(strip, line, cv::Size(), f, f, f < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const int pad = kPitch + kTemplateMargin + kSearchY + 4;
    cv::copyMakeBorder(line, line, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    cv::Mat lineF;
    line.convertTo(lineF, CV_32F, 1.0 / 255.0);

    RecognizedTextCandidate candidate;
    candidate.confidence = 1.0f;
    // Every placement of a cell within its slack becomes one zero-mean unit-norm row, so a dot
    // product with a glyph row is their normalised correlation.
    const int area = kPitch * templateHeight;
    const int placements = (2 * kSearchX + 1) * (2 * kSearchY + 1);
    cv::Mat patches(placements, area, CV_32F);
    for (int k = 0; k < cells; ++k) {
        const double x = origin + k * pitch;
        const double top = topAt0 + topSlope * x;
        const int wx = static_cast<int>(std::lround(x * f)) + pad - kPitch / 2 - kSearchX;
        const int wy = static_cast<int>(std::lround(top * f)) + pad - kTemplateMargin - kSearchY;
        const cv::Rect window(wx, wy, kPitch + 2 * kSearchX, templateHeight + 2 * kSearchY);
        if ((window & cv::Rect(0, 0, lineF.cols, lineF.rows)) != window) return std::nullopt;
        int row = 0;
        for (int dy = 0; dy <= 2 * kSearchY; ++dy) {
            for (int dx = 0; dx <= 2 * kSearchX; ++dx, ++row) {
                float* out = patches.ptr<float>(row);
                for (int y = 0; y < templateHeight; ++y) {
                    std::memcpy(out + y * kPitch, lineF.ptr<float>(wy + dy + y) + wx + dx,
                                kPitch * sizeof(float));
                }
                double sum = 0;
                for (int i = 0; i < area; ++i) sum += out[i];
                const auto mean = static_cast<float>(sum / area);
                double energy = 0;
                for (int i = 0; i < area; ++i) {
                    out[i] -= mean;
                    energy += static_cast<double>(out[i]) * out[i];
                }
                const auto inverse = static_cast<float>(energy > 1e-8 ? 1.0 / std::sqrt(energy) : 0.0);
                for (int i = 0; i < area; ++i) out[i] *= inverse;
            }
        }
        // Correlation of every placement with every glyph (plain loops vectorise well here).
        float best = -2.0f;
        std::size_t bestIndex = 0;
        for (int t = 0; t < templates.rows; ++t) {
            const float* glyph = templates.ptr<float>(t);
            for (int p = 0; p < placements; ++p) {
                const float* patch = patches.ptr<float>(p);
                // Eight running sums, so the loop vectorises (the area is a multiple of kPitch).
                float sums[8] = {};
                for (int i = 0; i < area; i += 8) {
                    for (int j = 0; j < 8; ++j) sums[j] += patch[i + j] * glyph[i + j];
                }
                const float dot =
                    ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
                if (dot > best) {
                    best = dot;
                    bestIndex = static_cast<std::size_t>(t);
                }
            }
        }
        const float confidence = std::clamp(best, 0.0f, 1.0f);
        candidate.text += kAlphabet[bestIndex];
        candidate.characterConfidences.push_back(confidence);
        candidate.confidence = std::min(candidate.confidence, confidence);
    }
    return candidate;
}

TextRecognitionResult MrzTextRecognizer::Impl::recognize(const cv::Mat& image) const {
    TextRecognitionResult result;
    if (error) {
        result.error = error;
        return result;
    }
    if (image.empty() || image.depth() != CV_8U || image.dims != 2) return result;
    cv::Mat gray;
    switch (image.channels()) {
        case 1:
            gray = image;
            break;
        case 3:
            cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
            break;
        default:
            return result;
    }

    std::vector<Row> rows;
    double angle = 0, scale = 1;
    if (!findBand(gray, rows, angle, scale)) return result;

    // Deskew the band at about the canonical glyph size, straight from the full frame.
    float rowHeight = 0;
    float left = 1e9f, right = -1e9f;
    for (const auto& row : rows) {
        rowHeight += row.height / static_cast<float>(rows.size());
        left = std::min(left, row.left);
        right = std::max(right, row.right);
    }
    const double h = rowHeight / scale;        // glyph height in the frame
    const double k = 1.4 * capHeight / h;      // band pixels per frame pixel
    const double x0 = left / scale - 1.5 * h;  // rotated frame coordinates of the band corner
    const double y0 = rows.front().y / scale - 1.6 * h;
    const int bandWidth = static_cast<int>(std::ceil((right - left) / scale + 3.0 * h) * k);
    const int bandHeight =
        static_cast<int>(std::ceil((rows.back().y - rows.front().y) / scale + 3.2 * h) * k);
    if (bandWidth < 10 || bandHeight < 10 || bandWidth > 8000 || bandHeight > 4000) return result;
    const double s = std::sin(angle), c = std::cos(angle);
    const cv::Matx23d toFrame(c / k, -s / k, x0 * c - y0 * s, s / k, c / k, x0 * s + y0 * c);
    cv::Mat band;
    cv::warpAffine(gray, band, toFrame, cv::Size(bandWidth, bandHeight),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);

    // Guess the layout from the rows, then read each line in its own strip.
    int expectedCells = 0;
    if (rows.size() == 3) {
        expectedCells = 30;
    } else {
        const double cellsGuess = (right - left) / (pitchPerCapHeight * rowHeight);
        expectedCells = std::abs(cellsGuess - 36) < std::abs(cellsGuess - 44) ? 36 : 44;
    }
    for (const auto& row : rows) {
        const double centre = (row.y / scale - y0) * k;
        const int top = std::max(0, static_cast<int>(centre - 0.95 * h * k));
        const int bottom = std::min(bandHeight, static_cast<int>(centre + 0.95 * h * k));
        if (bottom - top < 8) return {};
        auto line = readLine(band.rowRange(top, bottom), expectedCells);
        if (!line) return {};
        result.observations.push_back(RecognizedTextObservation{{std::move(*line)}});
    }
    return result;
}

MrzTextRecognizer::MrzTextRecognizer() {
    static const std::shared_ptr<const Impl> shared = std::make_shared<const Impl>();
    impl_ = shared;
}

MrzTextRecognizer::~MrzTextRecognizer() = default;

TextRecognitionResult MrzTextRecognizer::recognize(const cv::Mat& image) {
    return impl_->recognize(image);
}

std::shared_ptr<TextRecognizer> sharedMrzTextRecognizer() {
    static auto* recognizer = new std::shared_ptr<TextRecognizer>(std::make_shared<MrzTextRecognizer>());
    return *recognizer;
}

}  // namespace kyrel::platform
