#include "kyrel/platform/vision/CellMatcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kyrel::platform {
namespace {

constexpr int kPitch = CellMatcher::kPitch;
constexpr int kSearchX = CellMatcher::kSearchX;
constexpr int kFineGlyphs = CellMatcher::kFineGlyphs;

// The sums are kept in fixed lanes (eight floats per glyph, four doubles per placement), held in
// 32-byte vectors with AVX2 and in pairs of 16-byte ones otherwise: the same sums in the same
// order either way.
using Floats2 = float __attribute__((vector_size(8)));
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

template <int Bytes>
struct Lanes;
template <>
struct Lanes<16> {
    using Float = Floats4;
    using Double = Doubles2;
    using Widened = Floats2;  // the floats that widen into one Double
};
template <>
struct Lanes<32> {
    using Float = Floats8;
    using Double = Doubles4;
    using Widened = Floats4;
};

// (Vectors are filled and read through references: wider ones passed by value would change the
// calling convention between the two builds.)
template <typename Vector>
[[gnu::always_inline]] inline void load(Vector& v, const float* from) {
    std::memcpy(&v, from, sizeof v);
}

/// Makes one placement of a cell zero-mean and unit-norm in place. Its sum is exact in any
/// order (every value is an 8-bit level scaled to a float, and a cell's few hundred of them fit
/// a double's mantissa); its energy is summed in four lanes.
template <int Bytes>
[[gnu::always_inline]] inline void normalise(float* patch, int area) {
    using V = Lanes<Bytes>;
    constexpr int kLanes = sizeof(typename V::Double) / sizeof(double), kParts = 4 / kLanes;
    typename V::Double sums[kParts] = {}, energies[kParts] = {};
    typename V::Widened values;
    for (int i = 0; i < area; i += 4) {
        for (int h = 0; h < kParts; ++h) {
            load(values, patch + i + h * kLanes);
            sums[h] += __builtin_convertvector(values, typename V::Double);
        }
    }
    double lanes[4];
    std::memcpy(lanes, sums, sizeof lanes);
    const auto mean = static_cast<float>(((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) / area);
    for (int i = 0; i < area; i += 4) {
        for (int h = 0; h < kParts; ++h) {
            load(values, patch + i + h * kLanes);
            values -= mean;
            std::memcpy(patch + i + h * kLanes, &values, sizeof values);
            const auto wide = __builtin_convertvector(values, typename V::Double);
            energies[h] += wide * wide;
        }
    }
    std::memcpy(lanes, energies, sizeof lanes);
    const double energy = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    const auto inverse = static_cast<float>(energy > 1e-8 ? 1.0 / std::sqrt(energy) : 0.0);
    for (int i = 0; i < area; ++i) patch[i] *= inverse;
}

constexpr int kGlyphsAtOnce = 4;

/// Correlations of one normalised placement with four glyphs at once: each glyph's products
/// are summed in eight lanes, then the lanes pairwise. (Four glyphs' sums do not wait on each
/// other the way one glyph's would; the area is a multiple of kPitch.)
template <int Bytes>
[[gnu::always_inline]] inline void correlate(const float* patch, const float* const* glyphs, int area, float* out) {
    using Float = typename Lanes<Bytes>::Float;
    constexpr int kLanes = sizeof(Float) / sizeof(float), kParts = 8 / kLanes;
    Float sums[kGlyphsAtOnce][kParts] = {};
    Float p, g;
    for (int i = 0; i < area; i += 8) {
        for (int h = 0; h < kParts; ++h) {
            load(p, patch + i + h * kLanes);
            for (int k = 0; k < kGlyphsAtOnce; ++k) {
                load(g, glyphs[k] + i + h * kLanes);
                sums[k][h] += p * g;
            }
        }
    }
    for (int k = 0; k < kGlyphsAtOnce; ++k) {
        float s[8];
        std::memcpy(s, sums[k], sizeof s);
        out[k] = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    }
}

struct CellMatch {
    const cv::Mat& line;  // the rectified line, CV_32F
    int x;                // its column where the cell's slack starts
    const cv::Mat& templates;
    const std::vector<int>& glyphs;  // the glyphs the cell may hold
    cv::Mat& patches;                // scratch: one row per placement
    std::vector<float>& best;        // per glyph: its best correlation, -2 where it may not stand
};

constexpr bool coarsePlacement(int p) {
    return (p / (2 * kSearchX + 1)) % 2 == 0 && (p % (2 * kSearchX + 1)) % 2 == 0;
}

/// Raises each glyph's best correlation by its correlations at the coarse placements, or at the others.
template <int Bytes>
[[gnu::always_inline]] inline void compare(const CellMatch& m, const int* glyphs, std::size_t count, bool coarse) {
    const int area = m.templates.cols;
    for (std::size_t first = 0; first < count; first += kGlyphsAtOnce) {
        const std::size_t n = std::min<std::size_t>(kGlyphsAtOnce, count - first);
        const float* rows[kGlyphsAtOnce];
        for (std::size_t k = 0; k < kGlyphsAtOnce; ++k) {
            rows[k] = m.templates.ptr<float>(glyphs[first + std::min(k, n - 1)]);
        }
        for (int p = 0; p < m.patches.rows; ++p) {
            if (coarsePlacement(p) != coarse) continue;
            float scores[kGlyphsAtOnce];
            correlate<Bytes>(m.patches.ptr<float>(p), rows, area, scores);
            for (std::size_t k = 0; k < n; ++k) {
                float& best = m.best[static_cast<std::size_t>(glyphs[first + k])];
                best = std::max(best, scores[k]);
            }
        }
    }
}

/// Every placement of the cell within its slack becomes one zero-mean unit-norm row, so a dot
/// product with a glyph row is their normalised correlation. Every glyph is compared at every
/// other placement first; the few best then at the rest. (A glyph that is far off at the coarse
/// placements is far off at all: the patches are smooth.)
template <int Bytes>
[[gnu::always_inline]] inline void matchCell(const CellMatch& m) {
    const int area = m.templates.cols;
    const int height = area / kPitch;
    for (int p = 0; p < m.patches.rows; ++p) {
        float* out = m.patches.ptr<float>(p);
        const int dy = p / (2 * kSearchX + 1), dx = p % (2 * kSearchX + 1);
        for (int y = 0; y < height; ++y) {
            std::memcpy(out + y * kPitch, m.line.ptr<float>(dy + y) + m.x + dx, kPitch * sizeof(float));
        }
        normalise<Bytes>(out, area);
    }
    std::fill(m.best.begin(), m.best.end(), -2.0f);
    compare<Bytes>(m, m.glyphs.data(), m.glyphs.size(), true);
    std::array<int, kFineGlyphs> order;
    std::partial_sort_copy(m.glyphs.begin(), m.glyphs.end(), order.begin(), order.end(), [&](int a, int b) {
        return m.best[static_cast<std::size_t>(a)] > m.best[static_cast<std::size_t>(b)];
    });
    compare<Bytes>(m, order.data(), std::min<std::size_t>(kFineGlyphs, m.glyphs.size()), false);
}

void matchCellNarrow(const CellMatch& m) {
    matchCell<16>(m);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void matchCellWide(const CellMatch& m) {
    matchCell<32>(m);
}
#endif

}  // namespace

bool CellMatcher::supports(Vectors vectors) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return vectors == Vectors::narrow || avx2;
#else
    return vectors == Vectors::narrow;
#endif
}

CellMatcher::CellMatcher(const cv::Mat& templates)
    : CellMatcher(templates, supports(Vectors::wide) ? Vectors::wide : Vectors::narrow) {}

CellMatcher::CellMatcher(const cv::Mat& templates, Vectors vectors)
    : templates_(templates),
      vectors_(supports(vectors) ? vectors : Vectors::narrow),
      patches_((2 * kSearchY + 1) * (2 * kSearchX + 1), templates.cols, CV_32F) {}

void CellMatcher::match(const cv::Mat& line, int x, const std::vector<int>& glyphs, std::vector<float>& best) {
    best.resize(static_cast<std::size_t>(templates_.rows));
    const CellMatch m{line, x, templates_, glyphs, patches_, best};
#if defined(__x86_64__)
    if (vectors_ == Vectors::wide) return matchCellWide(m);
#endif
    matchCellNarrow(m);
}

}  // namespace kyrel::platform
