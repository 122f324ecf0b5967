#include "kyrel/platform/vision/MrzTextRecognizer.h"

// How a frame is read:
//  1. Band search on a copy at most 640 pixels wide: dark ink by adaptive threshold, connected
//     components, the skew angle that lines their centres up into the sharpest rows, rows as
//     chains of neighbouring components (a chain follows a slightly slanted line and ends at
//     the card's margin, but continues across a gap lit brighter than the paper: glare), kept
//     when they hold about one component per pitch. Groups of two or
//     three neighbouring rows of one glyph height are the zone candidates, likeliest first.
//  2. Per candidate, the band is cut straight from the full frame, deskewed and scaled in one
//     affine warp, and the lighting divided out (shadow edges, gradients); under a specular
//     highlight the faint ink is darkened back to the unlit ink's level.
//  3. Each line in its own strip, which follows the row's slant: glyph components give the cell
//     curve (in perspective, so the pitch may change across a card turned out of plane), the
//     cap line and the baseline; the run of cells with ink gives the line's extent.
//     Glyphs faint under a highlight are cut at their own local level.
//     A zone's lines hold ink in every cell: a candidate whose lines do not is other text.
//  4. Each line is resampled cell by cell onto the template grid, and each cell compared, at
//     every placement within a small slack, with the OCR-B glyphs its field allows (rendered
//     once with Cairo) by normalised correlation. The best glyph is the character; its
//     confidence is the correlation, lowered when a runner-up comes close (in a field under a
//     check digit, only a runner-up that the check digit could not tell apart counts).

#include <cairo-ft.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string_view>
#include <tuple>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/vision/CellMatcher.h"

namespace kyrel::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<";
constexpr int kPitch = CellMatcher::kPitch;
constexpr int kTemplateMargin = 3;  // rows above the cap height and below the baseline
constexpr int kSearchX = CellMatcher::kSearchX;
constexpr int kSearchY = CellMatcher::kSearchY;
constexpr double kBandWidth = 640.0;  // working width of the band search
constexpr std::size_t kMaxZoneCandidates = 6;  // row groups tried per frame
constexpr double kUprightSkew = 8.0 * CV_PI / 180.0;  // skew the upright band search covers
constexpr float kReadsWell = 0.8f;  // mean character confidence of a zone read the right way up
// A frontal zone's glyph boxes over the height its pitch gives, and how far they stray from that.
constexpr double kFrontalAspect = 0.96;
constexpr double kStretchNoise = 0.05;
constexpr double kStretchStep = 0.04;
constexpr double kStretchRange[2] = {0.7, 1.4};
constexpr float kWorthStretching = 0.75f;  // mean character confidence a zone needs to be stretched
// A character under a check digit less sure than this against any runner-up leans on the digit.
constexpr float kLeansOnCheckDigit = 0.6f;
// The margin a character under a check digit keeps over a runner-up of the same check value.
constexpr float kUnseenByCheckDigit = 0.03f;

struct Component {
    float cx, cy;  // centre
    float w, h;    // size
    float x0, y0;  // top-left
};

struct Row {
    float y = 0;       // rotated y of the row
    double a = 0, b = 0;  // its centre line y = a + b x, rotated coordinates (lines of a card
                          // turned out of plane fan out a little)
    float height = 0;  // glyph height (80th percentile of the row's components)
    float pitch = 0;   // median step between neighbouring components along the row
    float left = 0;    // rotated x extent
    float right = 0;
    float regular = 0;  // the share of its steps between 3/4 and 4/3 of the pitch
};

std::pair<double, double> fitLine(const std::vector<double>& x, const std::vector<double>& y);

/// x(k) = (c0 + c1 k) / (1 + c2 k): where the centre of cell k falls along a line. Cells evenly
/// spaced on a card fall so in any perspective: c2 draws them together towards the far end of a
/// card turned out of plane, and is 0 on a card facing the camera.
struct CellCurve {
    double c0 = 0, c1 = 0, c2 = 0;
    double x(double k) const { return (c0 + c1 * k) / (1 + c2 * k); }
    double pitch(double k) const {
        const double d = 1 + c2 * k;
        return (c1 - c0 * c2) / (d * d);
    }
    /// The (fractional) cell whose centre is at x.
    double cellAt(double xPos) const { return (xPos - c0) / (c1 - c2 * xPos); }
};

/// Least-squares fit of the curve through (k, x); linear when the cells span too little.
bool fitCurve(const std::vector<double>& ks, const std::vector<double>& xs, bool perspective, CellCurve& out) {
    if (ks.size() < 3) return false;
    if (!perspective) {
        const auto [a, b] = fitLine(ks, xs);
        out = {a, b, 0.0};
        return b > 0;
    }
    // x (1 + c2 k) = c0 + c1 k is linear in the coefficients; about the mean x for precision.
    const double mean = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d rhs(0, 0, 0);
    for (std::size_t i = 0; i < ks.size(); ++i) {
        const cv::Vec3d row(1.0, ks[i], -ks[i] * (xs[i] - mean));
        normal += row * row.t();
        rhs += row * (xs[i] - mean);
    }
    cv::Vec3d c;
    if (!cv::solve(normal, rhs, c, cv::DECOMP_CHOLESKY)) return false;
    out = {c[0] + mean, c[1] + mean * c[2], c[2]};
    return out.pitch(0) > 0;
}

/// Where one MRZ line lies in its strip: the cell curve, the cap line and the baseline, and
/// the run of cells that hold a glyph.
struct LineGrid {
    CellCurve cells;
    double topA = 0, topB = 0;  // cap line y = topA + topB x
    double botA = 0, botB = 0;  // baseline
    int first = 0, last = -1;   // the longest run of cells with ink, both ends included
    int inliers = 0;
    std::vector<Component> glyphs;  // components of about the cap height in the strip
    double glyphHeight = 0;          // their cap height
    std::vector<char> occupied;  // per cell from `occupiedFrom` on: ink on the cell's centre
    int occupiedFrom = 0;
    /// How many of the cells [start, start + count) hold ink.
    int occupiedIn(int start, int count) const {
        int n = 0;
        for (int k = start; k < start + count; ++k) {
            const int i = k - occupiedFrom;
            if (i >= 0 && i < static_cast<int>(occupied.size()) && occupied[static_cast<std::size_t>(i)]) ++n;
        }
        return n;
    }
    double capHeight(double x) const { return (botA + botB * x) - (topA + topB * x); }
    int run() const { return last - first + 1; }
    /// The height a glyph at cell k takes up, in pixels per template pixel, on a card whose
    /// glyphs keep their shape: that of the middle cell's pitch, towards cell k as the square
    /// root of its pitch. (Where one end of a card turned out of plane is farther away, its
    /// glyphs shorten with the distance but its cells narrow with its square.)
    double heightScale(double k, double middle) const {
        return std::sqrt(std::max(cells.pitch(k), 0.0) * cells.pitch(middle)) / kPitch;
    }
};

/// How the rows of a band search lie over the frame: a frame pixel p has the row coordinates
/// scale R(-angle) p + shift (x along the rows, y across them, working-copy pixels).
struct RowFrame {
    double angle = 0;
    double scale = 1;
    cv::Point2d shift;
};

void markOccupied(const std::vector<Component>& comps, double capHere, int width, LineGrid& grid);
bool refineGrid(LineGrid& grid, int firstCell, int lastCell);
struct LineCells;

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
    bool findBand(const std::vector<Component>& comps, const cv::Mat& image, std::vector<std::vector<Row>>& groups,
                  double& angle) const;
    TextRecognitionResult readBands(const cv::Mat& gray, const std::vector<Component>& comps, const cv::Mat& small,
                                    double scale, double turn, cv::Point2d shift) const;
    TextRecognitionResult readTurned(const cv::Mat& gray, const cv::Mat& small, double scale, double turn) const;
    TextRecognitionResult readZone(const cv::Mat& gray, const std::vector<Row>& rows, const RowFrame& frame) const;
    bool fitGrid(const std::vector<Component>& comps, const cv::Mat& flat, double capGuess, LineGrid& grid) const;
    std::optional<RecognizedTextCandidate> readLine(const cv::Mat& flat, const LineGrid& grid, int start,
                                                    int cells, const LineCells& layout, double stretch) const;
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

/// The same of a whole CV_32F image: a histogram of its values finds the bin that holds the
/// percentile, and only that bin's values are sorted.
float percentile(const cv::Mat& image, double q) {
    CV_Assert(image.type() == CV_32F);
    if (image.empty()) return 0.0f;
    const cv::Mat values = image.isContinuous() ? image.reshape(1, 1) : image.clone().reshape(1, 1);
    const auto* begin = values.ptr<float>(0);
    const auto* end = begin + values.cols;
    const auto [lowest, highest] = std::minmax_element(begin, end);
    constexpr int kBins = 4096;
    const double low = *lowest, perBin = (static_cast<double>(*highest) - low) / kBins;
    if (!(perBin > 0)) return *lowest;
    auto bin = [&](float v) { return std::min(kBins - 1, static_cast<int>((v - low) / perBin)); };
    std::vector<std::size_t> counts(kBins);
    for (const float* v = begin; v != end; ++v) ++counts[static_cast<std::size_t>(bin(*v))];
    auto k = static_cast<std::size_t>(q * static_cast<double>(values.cols - 1));
    int target = 0;
    while (k >= counts[static_cast<std::size_t>(target)]) k -= counts[static_cast<std::size_t>(target++)];
    std::vector<float> inBin;
    for (const float* v = begin; v != end; ++v) {
        if (bin(*v) == target) inBin.push_back(*v);
    }
    std::nth_element(inBin.begin(), inBin.begin() + static_cast<std::ptrdiff_t>(k), inBin.end());
    return inBin[k];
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

/// The angle (radians) within `halfRangeDeg` of `centreDeg` that lines the component centres up
/// into the sharpest rows: searched at `stepDeg`, then to a tenth of a degree around the best.
/// `extent` bounds the coordinates (width plus height of the image).
double dominantAngle(const std::vector<Component>& comps, int extent, double centreDeg, double halfRangeDeg,
                     double stepDeg) {
    // Wide components are fillers run together or rules, not glyphs; over a wide range of
    // angles tall ones may be too.
    const bool anyDirection = halfRangeDeg > 45;
    std::vector<int> histogram(static_cast<std::size_t>(extent) * 2 + 8, 0);
    auto score = [&](double angle) {
        const double s = std::sin(angle), c = std::cos(angle);
        std::fill(histogram.begin(), histogram.end(), 0);
        for (const auto& comp : comps) {
            if (comp.w > 2.0f * comp.h || (anyDirection && comp.h > 3.0f * comp.w)) continue;
            const double y = -comp.cx * s + comp.cy * c + extent;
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
    double best = centreDeg, bestScore = -1;
    for (double a = centreDeg - halfRangeDeg; a <= centreDeg + halfRangeDeg; a += stepDeg) {
        if (const double v = score(a * kDegree); v > bestScore) bestScore = v, best = a;
    }
    const double coarse = best;
    for (double a = coarse - 0.8 * stepDeg; a <= coarse + 0.8 * stepDeg; a += 0.1) {
        if (const double v = score(a * kDegree); v > bestScore) bestScore = v, best = a;
    }
    return best * kDegree;
}

/// Dark ink on a working copy: components of an adaptive threshold, about glyph-sized for a
/// frame of `frame` size (a turned copy keeps the sizes of the frame it was turned from).
std::vector<Component> inkComponents(const cv::Mat& small, cv::Size frame) {
    cv::Mat ink;
    const int block = std::max(15, frame.width / 30) | 1;
    cv::adaptiveThreshold(small, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, 12);
    return components(ink, 4, frame.height / 8, frame.width / 3);
}

}  // namespace

namespace {

/// How many pixels of an 8-bit image have each level.
std::array<std::size_t, 256> levelCounts(const cv::Mat& image) {
    std::array<std::size_t, 256> counts{};
    for (int y = 0; y < image.rows; ++y) {
        for (const uchar* p = image.ptr<uchar>(y); p != image.ptr<uchar>(y) + image.cols; ++p) ++counts[*p];
    }
    return counts;
}

/// The level of the counted pixel k places from the darkest (k below the number counted).
int kthLevel(const std::array<std::size_t, 256>& counts, std::size_t k) {
    int level = 0;
    for (std::size_t below = 0; level < 255 && below + counts[level] <= k; ++level) below += counts[level];
    return level;
}

/// A Gaussian smoothing of `sigma` pixels, taken on a copy a few times smaller when sigma spans
/// several pixels: the result is as smooth, for a fraction of the work.
void smoothWide(const cv::Mat& in, cv::Mat& out, double sigma) {
    const int factor = std::clamp(static_cast<int>(sigma / 2), 1, 4);
    if (factor == 1 || in.cols < 4 * factor || in.rows < 4 * factor) {
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma);
        return;
    }
    // Shrunk by a whole factor (the last few columns and rows left out), which averages blocks.
    cv::Mat small;
    const cv::Size whole(in.cols / factor, in.rows / factor);
    cv::resize(in(cv::Rect(0, 0, whole.width * factor, whole.height * factor)), small, whole, 0, 0, cv::INTER_AREA);
    // The shrinking and the way back smooth a little too.
    const double rest = std::sqrt(std::max(sigma * sigma - (factor * factor - 1) / 12.0 - factor * factor / 6.0, 1.0));
    cv::GaussianBlur(small, small, cv::Size(0, 0), rest / factor);
    cv::resize(small, out, in.size(), 0, 0, cv::INTER_LINEAR);
}

/// Evens out the ink under a specular highlight, in a strip whose paper is divided out. The
/// highlight adds light towards white: the paper under it turns only a little brighter, but
/// the ink as much lighter, so a glyph may be dark at one end and faint at the other. How
/// dark the ink is nearby (a mean weighted by darkness, so strokes count and paper hardly)
/// says how much light was added; each pixel's darkness is scaled back to that of the strip's
/// unlit ink. The paper bounds the scaling: it can only be as large as the paper's share of
/// darkness was taken away, so faint texture beyond a line's end, on unlit paper, stays faint.
/// Returns whether the paper shows a highlight at all.
bool liftGlare(const cv::Mat& paper, double reach, cv::Mat& flat) {
    // Nothing to lift where no paper is brighter than most of it by half its darkness (a strip
    // without a highlight pays only for this; ink half as dark reads as it is).
    if (paper.empty()) return false;
    const auto counts = levelCounts(paper);
    const int median = kthLevel(counts, (paper.total() + 1) / 2 - 1);
    const int brightest = kthLevel(counts, paper.total() - 1);
    if (2 * (255 - brightest) >= 255 - median) return false;
    cv::Mat dark;
    flat.convertTo(dark, CV_32F, -1.0, 255.0);
    cv::Mat weighted, mean;
    smoothWide(dark.mul(dark), weighted, reach);
    smoothWide(dark, mean, reach);
    cv::Mat level = weighted / cv::max(mean, 1e-3);
    const float unlit = percentile(level, 0.9);
    const auto paperDark = static_cast<float>(255 - median);
    if (unlit < 24.0f) return true;
    constexpr float kMostGain = 6.0f;
    cv::Mat paperGain;
    paper.convertTo(paperGain, CV_32F, -1.0, 255.0);
    paperGain = 1.25f * paperDark / cv::max(paperGain, 1.0);
    cv::Mat gain = cv::min(unlit / cv::max(level, unlit / kMostGain), paperGain);
    gain = cv::max(gain, 1.0);
    dark = cv::min(dark.mul(gain), 255.0);
    dark.convertTo(flat, CV_8U, -1.0, 255.0);
    return true;
}

/// The strip with its lighting divided out: each pixel over the paper around it, so a
/// shadow edge or a gradient leaves ink dark and paper white on both sides. `highlight` says
/// whether some of its paper was lit by a specular highlight.
cv::Mat flattenLighting(const cv::Mat& strip, double capHeight, bool& highlight) {
    const int size = std::max(3, static_cast<int>(std::lround(0.9 * capHeight)) | 1);
    // A closing fills in the ink (narrower than the element) but keeps a shadow's edge where
    // it is, so the paper on either side is measured on that side.
    cv::Mat paper;
    cv::morphologyEx(strip, paper, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size)));
    cv::Mat flat;
    cv::divide(strip, cv::max(paper, 1), flat, 255.0);
    highlight = liftGlare(paper, 0.25 * capHeight, flat);
    return flat;
}

/// Adds to `binary` the ink where the strip's one threshold finds none: under a specular
/// highlight the paper is divided out but the glyphs stay faint, lighter than the threshold.
/// Where the darkest ink within about a cell lies above it yet clearly below the paper there,
/// the glyphs are cut halfway between the two.
void addFaintInk(const cv::Mat& strip, double threshold, double capHeight, cv::Mat& binary) {
    cv::Mat smooth;
    cv::blur(strip, smooth, cv::Size(3, 3));
    // The sensor noise (from the median difference to the smoothed strip, which glyph edges
    // barely move): the ink must stand clearly above what noise spreads the paper over.
    cv::Mat difference;
    cv::absdiff(strip, smooth, difference);
    const double noise = kthLevel(levelCounts(difference), difference.total() / 2) / 0.63;
    const double minContrast = std::max(14.0, 4.0 * noise);
    cv::Mat darkest, lightest;
    cv::reduce(smooth, darkest, 0, cv::REDUCE_MIN);
    cv::reduce(smooth, lightest, 0, cv::REDUCE_MAX);
    const int reach = std::max(3, static_cast<int>(std::lround(1.3 * capHeight)) | 1);
    const cv::Mat across = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(reach, 1));
    cv::erode(darkest, darkest, across, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::dilate(lightest, lightest, across, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    const uchar* ink = darkest.ptr<uchar>(0);
    const uchar* paper = lightest.ptr<uchar>(0);
    for (int x = 0; x < strip.cols; ++x) {
        if (ink[x] <= threshold || paper[x] - ink[x] < minContrast) continue;
        const int cut = (ink[x] + paper[x] + 1) / 2;
        for (int y = 0; y < strip.rows; ++y) {
            if (smooth.at<uchar>(y, x) < cut) binary.at<uchar>(y, x) = 255;
        }
    }
}

/// What each cell of a TD1 and a TD3 line may hold (ICAO 9303), and which check digit covers
/// it. Classes: A letters and fillers (codes, states, names), D digits (dates, check digits), N a
/// digit or a filler (a check digit that may be left empty), S the sex, X anything. Knowing that
/// a name holds no digit keeps "O" from being read as "0" there, and the reverse in a date.
/// Fields: the cells under one check digit (the digit included) share a mark, cells under none
/// (codes, states, nationality, sex, names) are '.'. Two-line zones of 36 (TD2, French identity
/// cards) lay their fields out differently and are read unconstrained.
struct LineCells {
    std::string_view classes;
    std::string_view fields;
};
constexpr LineCells kTD1Cells[3] = {
    {"AAAAAXXXXXXXXXNXXXXXXXXXXXXXXX", ".....1111111111222222222222222"},
    {"DDDDDDDSDDDDDDDAAAXXXXXXXXXXXD", "1111111.2222222...333333333334"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ".............................."},
};
constexpr LineCells kTD3Cells[2] = {
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "............................................"},
    {"XXXXXXXXXNAAADDDDDDDSDDDDDDDXXXXXXXXXXXXXXND", "1111111111...2222222.33333334444444444444445"},
};

/// A character's value in a check digit: digits as they are, letters 10 to 35, the filler 0.
int checkValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 0;
}

bool allowed(char cellClass, char c) {
    const bool digit = c >= '0' && c <= '9';
    switch (cellClass) {
        case 'A':
            return !digit;
        case 'D':
            return digit;
        case 'N':
            return digit || c == '<';
        case 'S':
            return c == 'M' || c == 'F' || c == 'X' || c == '<';
        default:
            return true;
    }
}

/// How well a frame's lines read: the mean confidence of their characters (0 without lines).
float meanConfidence(const TextRecognitionResult& result) {
    double sum = 0;
    std::size_t count = 0;
    for (const auto& observation : result.observations) {
        if (observation.candidates.empty()) continue;
        for (float confidence : observation.candidates.front().characterConfidences) sum += confidence, ++count;
    }
    return count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count));
}

/// A zone whose characters mostly match their glyphs well. A zone read the wrong way up still
/// sits on a grid of cells, but its cells match no glyph well.
bool readsWell(const TextRecognitionResult& result) {
    return meanConfidence(result) >= kReadsWell;
}

/// How far (rotated x) a zone line may reach beyond either end of the rows found: none when a
/// row holds about a line's cells (at its own pitch), else as far as the longest falls short.
float shortOfLine(const std::vector<Row>& rows) {
    const float lineCells = rows.size() == 3 ? 30.0f : 44.0f;
    float cells = 0, pitch = 0;
    for (const auto& row : rows) {
        if (row.pitch > 0 && (row.right - row.left) / row.pitch > cells) {
            cells = (row.right - row.left) / row.pitch;
            pitch = row.pitch;
        }
    }
    return cells > 0 && cells < lineCells - 3 ? (lineCells - cells) * pitch : 0.0f;
}

/// A character's confidence from its correlation with the best glyph and with the runner-up.
float characterConfidence(float best, float second) {
    return std::clamp(best, 0.0f, 1.0f) * std::clamp(0.5f + 5.0f * (best - second), 0.0f, 1.0f);
}

}  // namespace

bool MrzTextRecognizer::Impl::findBand(const std::vector<Component>& comps, const cv::Mat& image,
                                       std::vector<std::vector<Row>>& groups, double& angle) const {
    if (comps.size() < 20 || comps.size() > 20000) return false;
    const cv::Size small = image.size();
    angle = dominantAngle(comps, small.width + small.height, 0.0, 8.0, 0.5);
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
    std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) { return a.x < b.x; });

    // Rows as chains: each component links to the nearest one to its right at the same height
    // and at most a small gap away. A chain follows a line that still leans a little (one edge
    // of a card turned out of plane is nearer than the other), and the margin of the card ends
    // it, so printed text beside the card is not joined onto an MRZ line.
    const std::size_t n = rotated.size();
    std::vector<int> next(n, -1), previous(n, -1);
    std::vector<float> linkCost(n, 1e9f);
    for (std::size_t i = 0; i < n; ++i) {
        const Rotated& a = rotated[i];
        const float h = a.comp.h;
        const float right = a.x + a.comp.w / 2;
        float best = 1e9f;
        int bestJ = -1;
        for (std::size_t j = i + 1; j < n; ++j) {
            const Rotated& b = rotated[j];
            const float gap = b.x - b.comp.w / 2 - right;
            if (b.x - b.comp.w / 2 > right + 1.8f * std::max(h, b.comp.h)) {
                if (b.x - 3.0f * h > right + 2.0f * h) break;  // sorted by centre: nothing nearer follows
                continue;
            }
            if (gap < -0.3f * h) continue;
            const float hMax = std::max(h, b.comp.h);
            const float dy = std::abs(b.y - a.y);
            // '<' is about half a glyph high and centred: compare centres, not tops.
            if (dy > 0.3f * hMax) continue;
            const float cost = std::max(gap, 0.0f) + 2.0f * dy;
            if (cost < best) best = cost, bestJ = static_cast<int>(j);
        }
        if (bestJ < 0) continue;
        if (previous[static_cast<std::size_t>(bestJ)] >= 0) {
            if (linkCost[static_cast<std::size_t>(bestJ)] <= best) continue;
            next[static_cast<std::size_t>(previous[static_cast<std::size_t>(bestJ)])] = -1;
        }
        next[i] = bestJ;
        previous[static_cast<std::size_t>(bestJ)] = static_cast<int>(i);
        linkCost[static_cast<std::size_t>(bestJ)] = best;
    }

    using Chain = std::vector<const Rotated*>;
    std::vector<Chain> chains;
    for (std::size_t i = 0; i < n; ++i) {
        if (previous[i] >= 0) continue;
        Chain chain;
        for (int j = static_cast<int>(i); j >= 0; j = next[static_cast<std::size_t>(j)]) {
            chain.push_back(&rotated[static_cast<std::size_t>(j)]);
        }
        if (chain.size() >= 2) chains.push_back(std::move(chain));
    }

    // A specular highlight washes out the glyphs under it and cuts a line in pieces. A piece
    // continues a chain across a gap of a few cells when it lies on the chain's line and the
    // gap is brighter than the paper beside the glyphs: glare, not the card's margin.
    auto brightness = [&](float cx, float cy, float half) {
        const cv::Rect box(static_cast<int>(cx - half), static_cast<int>(cy - half), static_cast<int>(2 * half) + 1,
                           static_cast<int>(2 * half) + 1);
        const cv::Rect inside = box & cv::Rect(0, 0, image.cols, image.rows);
        return inside.area() > 0 ? cv::mean(image(inside))[0] : 0.0;
    };
    auto paperBeside = [&](const Rotated& r) {
        // Around a glyph: its brightest pixels are the paper there.
        const cv::Rect box(static_cast<int>(r.comp.x0 - r.comp.h), static_cast<int>(r.comp.y0 - 0.5f * r.comp.h),
                           static_cast<int>(r.comp.w + 2 * r.comp.h), static_cast<int>(2 * r.comp.h));
        const cv::Rect inside = box & cv::Rect(0, 0, image.cols, image.rows);
        if (inside.area() == 0) return 255.0;
        double lo = 0, hi = 0;
        cv::minMaxLoc(image(inside), &lo, &hi);
        return hi;
    };
    std::sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.front()->x < b.front()->x; });
    for (std::size_t i = 0; i < chains.size(); ++i) {
        for (bool joined = true; joined && chains[i].size() >= 5;) {
            joined = false;
            const Rotated& end = *chains[i].back();
            const Rotated& middle = *chains[i][chains[i].size() / 2];
            const float h = middle.comp.h;
            for (std::size_t j = i + 1; j < chains.size(); ++j) {
                if (chains[j].empty()) continue;
                const Rotated& start = *chains[j].front();
                const float gap = start.x - start.comp.w / 2 - (end.x + end.comp.w / 2);
                if (gap < 1.0f * h || gap > 14.0f * h) continue;
                if (std::abs(start.y - end.y) > 0.3f * h || start.comp.h < 0.6f * h || start.comp.h > 1.6f * h) continue;
                const double paper = std::max(paperBeside(middle), paperBeside(*chains[j][chains[j].size() / 2]));
                // The gap's middle, away from the faint glyphs' rims.
                const float steps = std::max(1.0f, gap / h);
                double lit = 0;
                for (int k = 0; k < static_cast<int>(steps); ++k) {
                    const float t = (k + 0.5f) / steps;
                    lit += brightness(end.comp.cx + t * (start.comp.cx - end.comp.cx),
                                      end.comp.cy + t * (start.comp.cy - end.comp.cy), 0.5f * h);
                }
                lit /= static_cast<int>(steps);
                if (lit < paper + std::max(12.0, 0.2 * (255 - paper))) continue;
                chains[i].insert(chains[i].end(), chains[j].begin(), chains[j].end());
                chains[j].clear();
                joined = true;
                break;
            }
        }
    }

    std::vector<Row> rows;
    for (const Chain& chain : chains) {
        if (chain.size() < 10) continue;
        std::vector<float> heights;
        for (const auto* r : chain) heights.push_back(r->comp.h);
        const float height = percentile(heights, 0.8);
        const float left = chain.front()->x - chain.front()->comp.w / 2;
        const float right = chain.back()->x + chain.back()->comp.w / 2;
        if (right - left < 18.0f * height) continue;
        // An MRZ line is set at a fixed pitch with a glyph in every cell: about one component
        // per pitch. Proportional text, words and gaps give far fewer.
        const double cellsGuess = (right - left) / (pitchPerCapHeight * height);
        if (static_cast<double>(chain.size()) < 0.6 * cellsGuess) continue;
        Row row;
        float sy = 0;
        std::vector<double> xs, ys;
        for (const auto* r : chain) {
            sy += r->y;
            xs.push_back(r->x);
            ys.push_back(r->y);
        }
        row.y = sy / static_cast<float>(chain.size());
        std::vector<float> steps;
        for (std::size_t i = 1; i < xs.size(); ++i) steps.push_back(static_cast<float>(xs[i] - xs[i - 1]));
        row.pitch = percentile(steps, 0.5);
        // An MRZ line has a glyph in every cell, so its steps are all about one pitch; the
        // letters of proportional text and the gaps between words vary them.
        const auto even = std::count_if(steps.begin(), steps.end(), [&](float step) {
            return step > 0.75f * row.pitch && step < 1.33f * row.pitch;
        });
        row.regular = steps.empty() ? 0.0f : static_cast<float>(even) / static_cast<float>(steps.size());
        std::tie(row.a, row.b) = fitLine(xs, ys);
        if (std::abs(row.b) > 0.1) row.a = row.y, row.b = 0;  // not a line
        row.height = height;
        row.left = left;
        row.right = right;
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y < b.y; });

    // Zone candidates: two or three neighbouring rows of one glyph height, one spacing and
    // aligned left edges; the longer their shortest row, the likelier. Reading decides.
    // A row may run on into text beside the card, two rows at opposite ends: most of the
    // shorter row must lie within the other. Lines more than a glyph height apart are distinct
    // (a zone's are about 1.7 apart, but the height of small blurred glyphs, or of a row run on
    // into larger text, comes out high).
    auto fits = [](const Row& a, const Row& b) {
        const float h = std::max(a.height, b.height);
        const float ratio = std::min(a.height, b.height) / h;
        const float gap = b.y - a.y;
        const float shorter = std::min(a.right - a.left, b.right - b.left);
        const float overlap = std::min(a.right, b.right) - std::max(a.left, b.left);
        return ratio > 0.7f && gap > 1.0f * h && gap < 3.2f * h && overlap > 0.7f * shorter;
    };
    std::vector<std::vector<Row>> candidates;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        // The next row below may be a short piece of other text; look one further too.
        for (std::size_t j = i + 1; j < std::min(rows.size(), i + 3); ++j) {
            if (!fits(rows[i], rows[j])) continue;
            std::vector<Row> pair = {rows[i], rows[j]};
            std::vector<Row> group = pair;
            for (std::size_t m = j + 1; m < std::min(rows.size(), j + 3); ++m) {
                if (fits(rows[j], rows[m])) {
                    group.push_back(rows[m]);
                    break;
                }
            }
            // A third row may be other text below a two-line zone: the pair is a candidate too.
            if (group.size() == 3) candidates.push_back(std::move(pair));
            candidates.push_back(std::move(group));
        }
    }
    // Printed text around the card gives rows as long, or longer, but with uneven steps: a
    // group whose rows step evenly (nine in ten steps about one pitch) keeps its length's
    // score, a less even one loses it steeply.
    std::vector<std::pair<float, std::vector<Row>>> scored;
    for (auto& group : candidates) {
        float shortest = 1e9f, regular = 0;
        float overlapLeft = -1e9f, overlapRight = 1e9f;
        for (const auto& row : group) {
            shortest = std::min(shortest, row.right - row.left);
            regular += row.regular / static_cast<float>(group.size());
            overlapLeft = std::max(overlapLeft, row.left);
            overlapRight = std::min(overlapRight, row.right);
        }
        if (overlapRight - overlapLeft < 0.8f * shortest) continue;
        const float even = std::min(1.0f, regular / 0.9f);
        const float groupScore = shortest * (group.size() == 3 ? 1.05f : 1.0f) * (even * even) * (even * even);
        scored.emplace_back(groupScore, std::move(group));
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : scored) groups.push_back(std::move(entry.second));
    return !groups.empty();
}

bool MrzTextRecognizer::Impl::fitGrid(const std::vector<Component>& comps, const cv::Mat& flat, double capGuess,
                                      LineGrid& grid) const {
    if (comps.size() < 8) return false;
    // The glyphs: components of about the cap height seen from the row search.
    std::vector<float> heights;
    for (const auto& comp : comps) {
        if (comp.h > 0.6 * capGuess && comp.h < 1.5 * capGuess) heights.push_back(comp.h);
    }
    if (heights.size() < 5) return false;
    const float capHere = percentile(heights, 0.85);
    // The cap height along the line, a + b x: one end of a card turned out of plane about its
    // vertical axis is nearer than the other, and its glyphs are larger. Fitted from the
    // glyphs themselves, starting level: each pass takes the glyphs of about the height there
    // (fillers are lower) and fits the line through them again.
    double capA = capHere, capB = 0;
    std::vector<Component> tall;
    for (int pass = 0; pass < 3; ++pass) {
        tall.clear();
        for (const auto& comp : comps) {
            const double cap = capA + capB * comp.cx;
            if (comp.h >= 0.75 * cap && comp.h <= 1.3 * cap && comp.w < 1.2 * cap) tall.push_back(comp);
        }
        if (tall.size() < 5) return false;
        std::vector<double> xs, hs;
        for (const auto& comp : tall) xs.push_back(comp.cx), hs.push_back(comp.h);
        const auto [a, b] = fitLine(xs, hs);
        // A line through the glyphs' heights that halves or doubles across the strip is no
        // card's perspective: keep the last one.
        const double atLeft = a, atRight = a + b * flat.cols;
        if (std::min(atLeft, atRight) < 0.5 * std::max(atLeft, atRight) || std::min(atLeft, atRight) <= 0) break;
        capA = a, capB = b;
    }
    std::sort(tall.begin(), tall.end(), [](const Component& a, const Component& b) { return a.cx < b.cx; });

    // Glyph centres sit on the cell curve. Grow the fit outwards from a seed glyph, over more
    // and more cells, so the first guess of the pitch cannot skip a cell; leave out centres
    // that miss their cell (specks, touching glyphs, other text). Seeds at the ends and in the
    // middle: the one that explains the most glyphs wins.
    auto fitFrom = [&](double seedX, CellCurve& curve) {
        const double firstGuess = pitchPerCapHeight * (capA + capB * seedX);
        curve = {seedX, firstGuess, 0.0};
        for (double reach : {4.0, 6.0, 8.0, 11.0, 15.0, 20.0, 26.0, 34.0, 48.0}) {
            std::vector<double> ks, xs;
            double lo = 1e9, hi = -1e9;
            for (const auto& comp : tall) {
                const double k = std::round(curve.cellAt(comp.cx));
                if (std::abs(k) > reach) continue;
                if (std::abs(comp.cx - curve.x(k)) > 0.3 * curve.pitch(k)) continue;
                ks.push_back(k);
                xs.push_back(comp.cx);
                lo = std::min(lo, k), hi = std::max(hi, k);
            }
            CellCurve fitted;
            if (!fitCurve(ks, xs, hi - lo >= 8, fitted)) return 0;
            if (fitted.pitch(0) < 0.7 * firstGuess || fitted.pitch(0) > 1.4 * firstGuess) return 0;
            // The pitch may change about twofold across a line at most (a card turned some 30
            // degrees out of plane), and the curve holds no pole near the line.
            if (std::abs(fitted.c2) * 44 > 0.45) return 0;
            curve = fitted;
        }
        int inliers = 0;
        for (const auto& comp : tall) {
            const double k = std::round(curve.cellAt(comp.cx));
            if (std::abs(comp.cx - curve.x(k)) < 0.2 * curve.pitch(k)) ++inliers;
        }
        return inliers;
    };
    const std::size_t count = tall.size();
    const std::size_t seeds[] = {0, 1, 2, count / 3, count / 2, 2 * count / 3, count - 2, count - 1};
    int most = 0;
    for (std::size_t seed : seeds) {
        CellCurve curve;
        if (const int inliers = fitFrom(tall[std::min(seed, count - 1)].cx, curve); inliers > most) {
            most = inliers;
            grid.cells = curve;
        }
    }
    if (most < 5) return false;
    grid.inliers = most;

    grid.glyphs = std::move(tall);
    grid.glyphHeight = capHere;
    if (!refineGrid(grid, -1000, 1000)) return false;
    markOccupied(comps, capHere, flat.cols, grid);
    return grid.run() >= 5;
}

namespace {

/// Fits the cell curve again, and the cap line and baseline (straight lines, also in
/// perspective), through the glyphs on the grid between the two cells only: text beyond the
/// ends of the line cannot bend them. A second pass leaves out glyphs that stick out.
bool refineGrid(LineGrid& grid, int firstCell, int lastCell) {
    std::vector<const Component*> on;
    std::vector<double> ks, xs;
    for (const auto& comp : grid.glyphs) {
        const double k = std::round(grid.cells.cellAt(comp.cx));
        if (k < firstCell || k > lastCell || std::abs(comp.cx - grid.cells.x(k)) > 0.25 * grid.cells.pitch(k)) continue;
        on.push_back(&comp);
        ks.push_back(k);
        xs.push_back(comp.cx);
    }
    if (on.size() < 5) return false;
    CellCurve refitted;
    const double middle = (ks.front() + ks.back()) / 2;
    if (fitCurve(ks, xs, ks.back() - ks.front() >= 14, refitted) &&
        std::abs(refitted.pitch(middle) - grid.cells.pitch(middle)) < 0.1 * grid.cells.pitch(middle)) {
        grid.cells = refitted;
    }
    auto fitEdge = [&](bool top, double& a, double& b) {
        std::vector<double> ex, ey;
        for (const Component* comp : on) {
            ex.push_back(comp->cx);
            ey.push_back(top ? comp->y0 : comp->y0 + comp->h);
        }
        std::tie(a, b) = fitLine(ex, ey);
        std::vector<double> keptX, keptY;
        for (std::size_t i = 0; i < ex.size(); ++i) {
            if (std::abs(ey[i] - (a + b * ex[i])) < 0.12 * grid.glyphHeight) keptX.push_back(ex[i]), keptY.push_back(ey[i]);
        }
        if (keptX.size() >= 4) std::tie(a, b) = fitLine(keptX, keptY);
    };
    fitEdge(true, grid.topA, grid.topB);
    fitEdge(false, grid.botA, grid.botB);
    return true;
}

/// Marks the cells with ink on their centre and finds the longest run of them (every cell of
/// an MRZ line holds a glyph or a filler). A wide component (fillers run together by blur)
/// fills every cell it spans.
void markOccupied(const std::vector<Component>& comps, double capHere, int width, LineGrid& grid) {
    const double kLeft = std::floor(grid.cells.cellAt(0.0)), kRight = std::ceil(grid.cells.cellAt(width));
    grid.occupied.clear();
    grid.first = 0, grid.last = -1;
    if (!(kRight - kLeft < 200 && kRight > kLeft)) return;
    grid.occupiedFrom = static_cast<int>(kLeft);
    grid.occupied.assign(static_cast<std::size_t>(kRight - kLeft + 1), 0);
    auto mark = [&](double k) {
        const double i = k - kLeft;
        if (i >= 0 && i < static_cast<double>(grid.occupied.size())) grid.occupied[static_cast<std::size_t>(i)] = 1;
    };
    for (const auto& comp : comps) {
        if (comp.h < 0.3 * capHere || comp.h > 1.6 * capHere) continue;
        const double mid = (grid.topA + grid.topB * comp.cx + grid.botA + grid.botB * comp.cx) / 2;
        if (std::abs(comp.cy - mid) > 0.35 * capHere) continue;
        const double k0 = grid.cells.cellAt(comp.x0), k1 = grid.cells.cellAt(comp.x0 + comp.w);
        const double kc = std::round(grid.cells.cellAt(comp.cx));
        if (k1 - k0 > 1.3) {
            for (double k = std::ceil(k0); k <= std::floor(k1); ++k) mark(k);
        } else if (std::abs(comp.cx - grid.cells.x(kc)) < 0.35 * grid.cells.pitch(kc)) {
            mark(kc);
        }
    }
    int bestLength = 0, runStart = 0;
    const int size = static_cast<int>(grid.occupied.size());
    for (int i = 0; i <= size; ++i) {
        if (i < size && grid.occupied[static_cast<std::size_t>(i)]) continue;
        if (i - runStart > bestLength) {
            bestLength = i - runStart;
            grid.first = runStart + grid.occupiedFrom;
            grid.last = i - 1 + grid.occupiedFrom;
        }
        runStart = i + 1;
    }
}

}  // namespace

std::optional<RecognizedTextCandidate> MrzTextRecognizer::Impl::readLine(const cv::Mat& flat, const LineGrid& grid,
                                                                         int start, int cells,
                                                                         const LineCells& layout,
                                                                         double stretch) const {
    // Rectify: resample the line so each cell is exactly the template's cell, its cap line and
    // baseline where the template has them, following the line's own pitch and slant.
    const int width = (cells + 2) * kPitch + 2 * kSearchX;
    const int height = templateHeight + 2 * kSearchY;
    cv::Mat mapX(height, width, CV_32F), mapY(height, width, CV_32F);
    for (int u = 0; u < width; ++u) {
        const double k = start + (u + 0.5 - kSearchX) / kPitch - 1.5;
        const double x = grid.cells.x(k);
        const double top = grid.topA + grid.topB * x;
        // The glyph's height follows from the local pitch, times the zone's stretch. (Not from
        // the cap line and baseline here: the boxes of round glyphs overshoot them, so their
        // spread would squash the glyphs.)
        const double perRow = grid.heightScale(k, start + (cells - 1) / 2.0) * stretch;
        for (int v = 0; v < height; ++v) {
            mapX.at<float>(v, u) = static_cast<float>(x - 0.5);
            mapY.at<float>(v, u) = static_cast<float>(top + ((v + 0.5 - kSearchY) - kTemplateMargin) * perRow - 0.5);
        }
    }
    cv::Mat line;
    cv::remap(flat, line, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat lineF;
    line.convertTo(lineF, CV_32F, 1.0 / 255.0);

    RecognizedTextCandidate candidate;
    candidate.confidence = 1.0f;
    std::vector<float> bestPerGlyph(static_cast<std::size_t>(templates.rows));
    std::vector<int> glyphs;
    std::vector<float> unchecked;  // per cell: the confidence against any runner-up
    CellMatcher matcher(templates);
    for (int k = 0; k < cells; ++k) {
        // Only the characters the layout allows in this cell compete.
        const auto cell = static_cast<std::size_t>(k);
        const char cellClass = cell < layout.classes.size() ? layout.classes[cell] : 'X';
        glyphs.clear();
        for (int t = 0; t < templates.rows; ++t) {
            if (allowed(cellClass, kAlphabet[static_cast<std::size_t>(t)])) glyphs.push_back(t);
        }
        matcher.match(lineF, (k + 1) * kPitch, glyphs, bestPerGlyph);
        const auto top = std::max_element(bestPerGlyph.begin(), bestPerGlyph.end());
        const float best = *top;
        const std::size_t topIndex = static_cast<std::size_t>(top - bestPerGlyph.begin());
        // In a field under a check digit only a runner-up the check digit cannot tell apart
        // (same value modulo 10, as 6 and G) makes the reading unsure; in other fields, any.
        const bool underCheck = cell < layout.fields.size() && layout.fields[cell] != '.';
        float second = -2.0f, anySecond = -2.0f;
        for (std::size_t t = 0; t < bestPerGlyph.size(); ++t) {
            if (t == topIndex) continue;
            anySecond = std::max(anySecond, bestPerGlyph[t]);
            if (underCheck && (checkValue(kAlphabet[t]) - checkValue(kAlphabet[topIndex])) % 10 != 0) continue;
            second = std::max(second, bestPerGlyph[t]);
        }
        candidate.text += kAlphabet[static_cast<std::size_t>(top - bestPerGlyph.begin())];
        // Such a misread passes its check digit unseen: it must stand further apart.
        candidate.characterConfidences.push_back(
            characterConfidence(best, underCheck ? second + kUnseenByCheckDigit : second));
        unchecked.push_back(characterConfidence(best, anySecond));
    }
    // A check digit settles one unsure character of its field, not several: three zeros read as
    // "O" add up to the same check digit. Where two or more characters of a field lean on it,
    // each is as unsure as its runner-up makes it.
    for (std::size_t cell = 0; cell < layout.fields.size() && cell < unchecked.size(); ++cell) {
        const char field = layout.fields[cell];
        if (field == '.') continue;
        auto leans = [&](std::size_t i) {
            return layout.fields[i] == field && unchecked[i] < kLeansOnCheckDigit &&
                   unchecked[i] < candidate.characterConfidences[i];
        };
        if (!leans(cell)) continue;
        int leaning = 0;
        for (std::size_t i = 0; i < layout.fields.size() && i < unchecked.size(); ++i) leaning += leans(i) ? 1 : 0;
        if (leaning >= 2) candidate.characterConfidences[cell] = unchecked[cell];
    }
    for (float confidence : candidate.characterConfidences) {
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

    // A zone needs room for two lines of a few dozen glyphs; a thinner frame would also
    // shrink to nothing below.
    if (gray.cols < 64 || gray.rows < 32) return result;
    const double scale = std::min(1.0, kBandWidth / std::max(gray.cols, gray.rows));
    cv::Mat small;
    if (scale < 1.0) {
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_AREA);
    } else {
        small = gray;
    }
    const std::vector<Component> comps = inkComponents(small, small.size());
    result = readBands(gray, comps, small, scale, 0.0, {});
    if (readsWell(result)) return result;

    // No zone upright, or one that reads as garbage (a card upside down finds its band but
    // not its glyphs): find the direction of the text, at any angle, and read the working copy
    // turned by it both ways. Upright frames never pay for this.
    if (comps.size() < 20 || comps.size() > 20000) return result;
    const double direction = dominantAngle(comps, small.cols + small.rows, 0.0, 90.0, 1.0);
    for (const double turn : {direction, direction + CV_PI}) {
        if (std::abs(std::remainder(turn, 2 * CV_PI)) < kUprightSkew) continue;  // read above
        TextRecognitionResult turned = readTurned(gray, small, scale, turn);
        if (meanConfidence(turned) > meanConfidence(result)) result = std::move(turned);
        if (readsWell(result)) break;
    }
    return result;
}

TextRecognitionResult MrzTextRecognizer::Impl::readTurned(const cv::Mat& gray, const cv::Mat& small, double scale,
                                                          double turn) const {
    // The working copy turned by -turn about its centre, on a canvas that holds all of it.
    const double c = std::cos(turn), s = std::sin(turn);
    const cv::Size canvas(static_cast<int>(std::ceil(std::abs(small.cols * c) + std::abs(small.rows * s))),
                          static_cast<int>(std::ceil(std::abs(small.cols * s) + std::abs(small.rows * c))));
    const cv::Point2d centre(small.cols / 2.0, small.rows / 2.0);
    const cv::Point2d shift(canvas.width / 2.0 - (c * centre.x + s * centre.y),
                            canvas.height / 2.0 - (-s * centre.x + c * centre.y));
    cv::Mat turned;
    cv::warpAffine(small, turned, cv::Matx23d(c, s, shift.x, -s, c, shift.y), canvas, cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return readBands(gray, inkComponents(turned, small.size()), turned, scale, turn, shift);
}

TextRecognitionResult MrzTextRecognizer::Impl::readBands(const cv::Mat& gray, const std::vector<Component>& comps,
                                                         const cv::Mat& small, double scale, double turn,
                                                         cv::Point2d shift) const {
    std::vector<std::vector<Row>> groups;
    double skew = 0;
    if (!findBand(comps, small, groups, skew)) return {};
    // Row coordinates R(-skew) (R(-turn) scale p + shift): the turns add, the shift turns too.
    const double c = std::cos(skew), s = std::sin(skew);
    const RowFrame frame{turn + skew, scale, {c * shift.x + s * shift.y, -s * shift.x + c * shift.y}};
    // The likeliest few candidates, until one reads as a zone: other text in two neighbouring
    // rows can look like a zone from afar but does not sit on one grid of cells.
    for (std::size_t i = 0; i < std::min<std::size_t>(groups.size(), kMaxZoneCandidates); ++i) {
        TextRecognitionResult result = readZone(gray, groups[i], frame);
        if (!result.observations.empty()) return result;
    }
    return {};
}

TextRecognitionResult MrzTextRecognizer::Impl::readZone(const cv::Mat& gray, const std::vector<Row>& rows,
                                                        const RowFrame& frame) const {
    TextRecognitionResult result;
    const double scale = frame.scale;

    // Deskew the band at about the canonical glyph size, straight from the full frame.
    float rowHeight = 0;
    float left = 1e9f, right = -1e9f;
    for (const auto& row : rows) {
        rowHeight += row.height / static_cast<float>(rows.size());
        left = std::min(left, row.left);
        right = std::max(right, row.right);
    }
    // A shadow edge that runs into a glyph cuts every row short of a zone line there: the band
    // then reaches as far beyond either end as the rows fall short, and the cells with ink
    // decide where the lines lie.
    const float reach = shortOfLine(rows);
    const double h = rowHeight / scale;        // glyph height in the frame
    const double k = 1.4 * capHeight / h;      // band pixels per frame pixel
    const double x0 = (left - reach) / scale - 2.5 * h;  // rotated frame coordinates of the band corner
    const double y0 = rows.front().y / scale - 1.6 * h;
    const int bandWidth = static_cast<int>(std::ceil((right - left + 2 * reach) / scale + 5.0 * h) * k);
    const int bandHeight =
        static_cast<int>(std::ceil((rows.back().y - rows.front().y) / scale + 3.2 * h) * k);
    if (bandWidth < 10 || bandHeight < 10 || bandWidth > 8000 || bandHeight > 4000) return result;
    const double s = std::sin(frame.angle), c = std::cos(frame.angle);
    const double ox = x0 - frame.shift.x / scale, oy = y0 - frame.shift.y / scale;
    const cv::Matx23d toFrame(c / k, -s / k, ox * c - oy * s, s / k, c / k, ox * s + oy * c);
    cv::Mat band;
    cv::warpAffine(gray, band, toFrame, cv::Size(bandWidth, bandHeight),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const double capInBand = 1.4 * capHeight;
    bool highlight = false;
    cv::Mat flat = flattenLighting(band, capInBand, highlight);
    cv::GaussianBlur(flat, flat, cv::Size(3, 3), 0.5);

    // Where the zone lies across: the rows no longer than a zone line can be (a shadow edge
    // may cut a row short, text beside the card may lengthen one), else all rows' overlap.
    const double longest = (rows.size() == 3 ? 30 : 44) * pitchPerCapHeight * rowHeight * 1.15;
    float spanLeft = 1e9f, spanRight = -1e9f, overlapLeft = -1e9f, overlapRight = 1e9f;
    for (const auto& row : rows) {
        overlapLeft = std::max(overlapLeft, row.left);
        overlapRight = std::min(overlapRight, row.right);
        if (row.right - row.left > longest) continue;
        spanLeft = std::min(spanLeft, row.left);
        spanRight = std::max(spanRight, row.right);
    }
    if (spanRight < spanLeft) spanLeft = overlapLeft, spanRight = overlapRight;
    const double commonLeft = ((spanLeft - reach) / scale - x0) * k - 1.2 * capInBand;
    const double commonRight = ((spanRight + reach) / scale - x0) * k + 1.2 * capInBand;

    // Each line's grid in its own strip (band coordinates throughout).
    struct Line {
        cv::Mat strip;
        std::vector<Component> comps;
        LineGrid grid;
        bool fitted = false;
        int start = 0;  // the line's first cell
    };
    std::vector<Line> lines;
    std::vector<float> aspects;  // per cell: the glyphs' height over the height their pitch gives
    for (const auto& row : rows) {
        // The strip follows the row's own slant: its centre line in band coordinates.
        const double centreAt0 = (row.a / scale - y0) * k + row.b * x0 * k;
        const int stripHeight = static_cast<int>(2 * 0.95 * h * k);
        if (stripHeight < 8) return {};
        Line line;
        const cv::Matx23d shear(1, 0, 0, row.b, 1, centreAt0 - stripHeight / 2.0);
        cv::warpAffine(flat, line.strip, shear, cv::Size(flat.cols, stripHeight),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
        cv::Mat binary;
        const double inkBelow = cv::threshold(line.strip, binary, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        // Faint ink only under a highlight: the paper of a dim frame is divided out of a few grey
        // levels, which spreads its noise as wide as a faint glyph's contrast, and the darker
        // half of the noise beyond a line's end would hold ink (the line then runs a cell long).
        if (highlight) addFaintInk(line.strip, inkBelow, capInBand, binary);
        line.comps = components(binary, 3, line.strip.rows, line.strip.cols / 2);
        // Only ink within the rows' common extent: a row that ran on into text beside the card
        // must not pull its grid that way.
        std::erase_if(line.comps, [&](const Component& comp) {
            return comp.x0 + comp.w < commonLeft || comp.x0 > commonRight;
        });
        line.fitted = fitGrid(line.comps, line.strip, capInBand, line.grid);
        lines.push_back(std::move(line));
    }

    // The layout: three lines of 30, or two of 44 or 36 cells.
    int cells = 30;
    if (rows.size() == 2) {
        cells = 0;
        for (const auto& line : lines) {
            if (line.fitted && (line.grid.run() == 44 || line.grid.run() == 36)) cells = line.grid.run();
        }
        if (cells == 0) {
            const double cellsGuess = (right - left) / (pitchPerCapHeight * rowHeight);
            cells = std::abs(cellsGuess - 36) < std::abs(cellsGuess - 44) ? 36 : 44;
        }
    }
    // The lines of a zone start at one edge: a line whose run of glyphs is exactly one line
    // long sets that edge for the others, whose runs may be cut short (a faint glyph) or run on
    // into other text.
    // A highlight may leave a cell or two of every line without ink: a line whose cells hold
    // ink all but a couple, between empty cells exactly one line apart, is one line long too.
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const Line& line) { return line.fitted && line.grid.run() == cells; })) {
        for (auto& line : lines) {
            if (!line.fitted) continue;
            LineGrid& grid = line.grid;
            const int end = grid.occupiedFrom + static_cast<int>(grid.occupied.size());
            for (int start = grid.occupiedFrom + 1; start + cells < end; ++start) {
                if (grid.occupiedIn(start - 1, 1) || grid.occupiedIn(start + cells, 1)) continue;
                if (!grid.occupiedIn(start, 1) || !grid.occupiedIn(start + cells - 1, 1)) continue;
                if (grid.occupiedIn(start, cells) < cells - 2) continue;
                grid.first = start, grid.last = start + cells - 1;
                break;
            }
        }
    }
    const Line* reference = nullptr;
    for (const auto& line : lines) {
        if (line.fitted && line.grid.run() == cells && (!reference || line.grid.inliers > reference->grid.inliers)) {
            reference = &line;
        }
    }
    if (!reference) return {};
    const double edge = reference->grid.cells.x(reference->grid.first - 0.5);
    for (auto& line : lines) {
        if (!line.fitted || line.grid.run() < cells - 2) {
            // No sound grid of its own (blur ran glyphs together): the reference line's cells.
            // Each strip is centred on its own row, so the cap line and baseline carry over.
            line.fitted = false;
            line.grid = reference->grid;
            markOccupied(line.comps, line.grid.capHeight(edge), line.strip.cols, line.grid);
        }
        // A line whose own run is one line long starts there (the left edge of a card turned
        // out of plane leans, so the lines' starts need not be above each other); another
        // starts at the cell nearest the reference's edge.
        int start = line.grid.first;
        if (!line.fitted || line.grid.run() != cells) {
            start = static_cast<int>(std::lround(line.grid.cells.cellAt(edge) + 0.5));
            if (std::abs(line.grid.cells.x(start - 0.5) - edge) > 0.5 * line.grid.cells.pitch(start)) return {};
        }
        // Every cell of the line holds ink: text that is not a zone line leaves gaps.
        if (line.grid.occupiedIn(start, cells) < cells - 2) return {};
        if (line.fitted) refineGrid(line.grid, start, start + cells - 1);
        line.start = start;
        for (int cell = start; cell < start + cells; ++cell) {
            const double x = line.grid.cells.x(cell);
            aspects.push_back(static_cast<float>(
                line.grid.capHeight(x) / (line.grid.heightScale(cell, start + (cells - 1) / 2.0) * capHeight)));
        }
    }
    auto readLines = [&](double stretch) {
        TextRecognitionResult read;
        for (const auto& line : lines) {
            const std::size_t index = static_cast<std::size_t>(&line - lines.data());
            LineCells layout;
            if (cells == 30 && lines.size() == 3) layout = kTD1Cells[index];
            if (cells == 44 && lines.size() == 2) layout = kTD3Cells[index];
            auto candidate = readLine(line.strip, line.grid, line.start, cells, layout, stretch);
            if (!candidate) return TextRecognitionResult{};
            read.observations.push_back(RecognizedTextObservation{{std::move(*candidate)}});
        }
        return read;
    };
    result = readLines(1.0);
    // A card turned steeply out of plane foreshortens its glyphs along one axis: turned about
    // the horizontal axis they are lower than their pitch gives, about the vertical one the
    // cells are narrower than the glyphs are high. The glyph boxes against the pitch tell when
    // that is so and about how much, but blur and the overshoot of round glyphs sway them: from
    // there the stretch is climbed in small steps while the glyphs match better, and the zone
    // is read with it when it matches better than as it is.
    const double measured = percentile(aspects, 0.5) / kFrontalAspect;
    // (A zone that reads as garbage, upside down, is not worth it.)
    const float asItIs = meanConfidence(result);
    if (std::abs(measured - 1.0) > kStretchNoise && asItIs >= kWorthStretching) {
        double stretch = std::clamp(measured, kStretchRange[0], kStretchRange[1]);
        TextRecognitionResult best = readLines(stretch);
        float bestConfidence = meanConfidence(best);
        std::array<double, 2> steps{kStretchStep, -kStretchStep};
        if (bestConfidence <= asItIs) {
            // The boxes overstate it (small or blurred glyphs measure tall: a card facing the
            // camera in a portrait frame measures some 8 % off), and climbing from there would
            // mostly walk back to the zone as it is, read after read. Halfway is worth one read
            // when it lies a step from either end; the climb then starts towards the zone as it is.
            if (std::abs(stretch - 1.0) < 2 * kStretchStep) return result;
            stretch = (1.0 + stretch) / 2;
            best = readLines(stretch);
            bestConfidence = meanConfidence(best);
            if (bestConfidence <= asItIs) return result;
            if (stretch > 1.0) std::swap(steps[0], steps[1]);
        }
        for (const double step : steps) {
            bool climbed = false;
            for (int i = 0; i < 4; ++i) {
                const double next = stretch + step;
                if (next < kStretchRange[0] || next > kStretchRange[1]) break;
                TextRecognitionResult read = readLines(next);
                const float confidence = meanConfidence(read);
                if (confidence <= bestConfidence) break;
                best = std::move(read), bestConfidence = confidence, stretch = next, climbed = true;
            }
            if (climbed) break;  // the other way is downhill
        }
        if (bestConfidence > asItIs) result = std::move(best);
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
