/*
 * Checks CellMatcher against a plain reference and checks its two vector widths against each
 * other, on random smooth templates and random lines. randomTemplates makes 37 zero-mean,
 * unit-norm glyph rows. randomLine makes a line of 8-bit levels scaled to floats, with room for
 * the slack. plainScores normalises every placement in doubles and repeats the coarse-then-fine
 * search one glyph and one placement at a time. The tests compare the two within 1e-5, compare
 * narrow and wide vectors bit for bit where AVX2 exists, and check that an off-centre printed
 * glyph wins, unrequested glyphs stay -2 and a flat cell scores 0.
 */
#include "kyrel/platform/vision/CellMatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include <opencv2/imgproc.hpp>

using kyrel::platform::CellMatcher;

namespace {

constexpr int kGlyphs = 37;
constexpr int kHeight = 25;  // a template's rows
// 5 × 5 = 25 placements per cell.
constexpr int kPlacementsX = 2 * CellMatcher::kSearchX + 1;
constexpr int kPlacementsY = 2 * CellMatcher::kSearchY + 1;

/// Smooth glyph rows with zero mean and unit norm, as the recogniser renders them.
cv::Mat randomTemplates(std::mt19937& rng) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    // Each row is one 25 × 16 glyph flattened to 400 floats, a multiple of the 8-float stride that
    // correlate steps by.
    cv::Mat templates(kGlyphs, CellMatcher::kPitch * kHeight, CV_32F);
    for (int t = 0; t < kGlyphs; ++t) {
        cv::Mat glyph(kHeight, CellMatcher::kPitch, CV_32F);
        for (float& v : cv::Mat_<float>(glyph)) v = value(rng);
        // Blurring with sigma 1.5 makes the glyphs smooth, which the coarse pass relies on.
        cv::GaussianBlur(glyph, glyph, cv::Size(0, 0), 1.5);
        glyph -= cv::mean(glyph)[0];
        glyph /= cv::norm(glyph);
        glyph.reshape(1, 1).copyTo(templates.row(t));
    }
    return templates;
}

/// A resampled line as the recogniser makes one: 8-bit levels scaled to floats.
cv::Mat randomLine(std::mt19937& rng, int cells) {
    // 29 rows by (cells + 2) · 16 + 4 columns: for 6 cells that is 132, so the last cell tested (x
    // = 96) reads up to column 96 + 4 + 15 = 115.
    cv::Mat levels(kHeight + 2 * CellMatcher::kSearchY, (cells + 2) * CellMatcher::kPitch + 2 * CellMatcher::kSearchX,
                   CV_8U);
    std::uniform_int_distribution<int> level(0, 255);
    for (auto& v : cv::Mat_<std::uint8_t>(levels)) v = static_cast<std::uint8_t>(level(rng));
    cv::Mat line;
    // Dividing by 255 gives floats that are 8-bit levels scaled, as the matcher's exact mean
    // assumes.
    levels.convertTo(line, CV_32F, 1.0 / 255.0);
    return line;
}

/// The same scores the plain way: one placement and one glyph at a time, every sum in order.
std::vector<float> plainScores(const cv::Mat& line, int x, const cv::Mat& templates, const std::vector<int>& glyphs) {
    const int area = templates.cols;
    std::vector<std::vector<double>> patches;
    for (int dy = 0; dy < kPlacementsY; ++dy) {
        // Placement index dy · 5 + dx, the same order as the matcher's patch rows.
        for (int dx = 0; dx < kPlacementsX; ++dx) {
            std::vector<double> patch;
            for (int y = 0; y < kHeight; ++y) {
                for (int i = 0; i < CellMatcher::kPitch; ++i) patch.push_back(line.at<float>(dy + y, x + dx + i));
            }
            const double mean = std::accumulate(patch.begin(), patch.end(), 0.0) / area;
            double energy = 0;
            for (double& v : patch) energy += (v - mean) * (v - mean), v -= mean;
            // A flat patch (energy ≤ 1e-8) becomes all zeros, so every correlation with it is 0.
            for (double& v : patch) v = energy > 1e-8 ? v / std::sqrt(energy) : 0.0;
            patches.push_back(patch);
        }
    }
    auto correlation = [&](int t, std::size_t p) {
        double sum = 0;
        for (int i = 0; i < area; ++i) sum += patches[p][static_cast<std::size_t>(i)] * templates.at<float>(t, i);
        return static_cast<float>(sum);
    };
    std::vector<float> best(kGlyphs, -2.0f);
    for (int t : glyphs) {
        // Even dy and even dx are the coarse placements, 9 of the 25, matching coarsePlacement.
        for (int dy = 0; dy < kPlacementsY; dy += 2) {
            for (int dx = 0; dx < kPlacementsX; dx += 2) {
                best[t] = std::max(best[t], correlation(t, static_cast<std::size_t>(dy * kPlacementsX + dx)));
            }
        }
    }
    std::vector<int> order = glyphs;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return best[a] > best[b]; });
    // Sets with fewer than kFineGlyphs glyphs keep them all: {7} keeps one.
    order.resize(std::min<std::size_t>(order.size(), CellMatcher::kFineGlyphs));
    for (int t : order) {
        for (std::size_t p = 0; p < patches.size(); ++p) best[t] = std::max(best[t], correlation(t, p));
    }
    return best;
}

// Glyph indices from `from` up to but not including `to`: range(26, 36) gives the ten glyphs 26 to
// 35.
std::vector<int> range(int from, int to) {
    std::vector<int> glyphs(static_cast<std::size_t>(to - from));
    std::iota(glyphs.begin(), glyphs.end(), from);
    return glyphs;
}

// What the recogniser's cells allow: every glyph, letters, digits, digits and the filler, the
// four of the sex field; and sets that fill no whole group of four.
const std::vector<std::vector<int>> kGlyphSets = {
    range(0, kGlyphs), range(0, 26), range(26, 36), range(26, 37), {5, 12, 23, 36}, {7}, {3, 30, 31, 32, 33},
};

TEST(CellMatcher, ScoresEveryCellAsThePlainSumsDoAtBothVectorWidths) {
    std::mt19937 rng(7);
    const cv::Mat templates = randomTemplates(rng);
    const cv::Mat line = randomLine(rng, 6);
    for (const auto vectors : {CellMatcher::Vectors::narrow, CellMatcher::Vectors::wide}) {
        if (!CellMatcher::supports(vectors)) continue;
        CellMatcher matcher(templates, vectors);
        std::vector<float> best;
        for (const auto& glyphs : kGlyphSets) {
            for (int cell = 0; cell < 6; ++cell) {
                // x = 16, 32, …, 96: each cell's slack starts one pitch in from the line's left
                // edge.
                const int x = (cell + 1) * CellMatcher::kPitch;
                matcher.match(line, x, glyphs, best);
                const std::vector<float> plain = plainScores(line, x, templates, glyphs);
                ASSERT_EQ(best.size(), plain.size());
                for (std::size_t t = 0; t < plain.size(); ++t) {
                    // The tolerance allows for float lane sums in the matcher against in-order
                    // double sums in the reference.
                    EXPECT_NEAR(best[t], plain[t], 1e-5) << "glyph " << t << " of set " << glyphs.size() << ", cell " << cell;
                }
            }
        }
    }
}

TEST(CellMatcher, BothVectorWidthsGiveTheSameScoresToTheBit) {
    if (!CellMatcher::supports(CellMatcher::Vectors::wide)) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 rng(11);
    const cv::Mat templates = randomTemplates(rng);
    CellMatcher narrow(templates, CellMatcher::Vectors::narrow), wide(templates, CellMatcher::Vectors::wide);
    std::vector<float> a, b;
    for (int round = 0; round < 20; ++round) {
        const cv::Mat line = randomLine(rng, 4);
        for (const auto& glyphs : kGlyphSets) {
            for (int cell = 0; cell < 4; ++cell) {
                narrow.match(line, (cell + 1) * CellMatcher::kPitch, glyphs, a);
                wide.match(line, (cell + 1) * CellMatcher::kPitch, glyphs, b);
                ASSERT_EQ(a.size(), b.size());
                // memcmp compares bits, so even a difference in the last bit or a sign of zero
                // fails.
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "round " << round;
            }
        }
    }
}

TEST(CellMatcher, AGlyphFoundOffCentreWinsAndAnEmptyCellMatchesNothing) {
    std::mt19937 rng(3);
    const cv::Mat templates = randomTemplates(rng);
    CellMatcher matcher(templates);
    std::vector<float> best;
    // Glyph 9 printed in the third cell, one pixel right and two down of its centre (a placement
    // only the few best glyphs are tried at), at its own contrast.
    constexpr int kCell = 2 * CellMatcher::kPitch;
    cv::Mat line(kHeight + 2 * CellMatcher::kSearchY, 4 * CellMatcher::kPitch + 2 * CellMatcher::kSearchX, CV_32F,
                 cv::Scalar(0.8));
    // A scaled, offset copy of glyph 9 normalises back to glyph 9 itself, so its correlation there
    // is 1.
    const cv::Mat printed = 0.5 + 0.2 * templates.row(9).reshape(1, kHeight);
    // Column 32 + 2 + 1 and row 2 + 2 are placement dx = 3, dy = 4, index 4 · 5 + 3 = 23; odd dx
    // makes it a fine-only placement.
    printed.copyTo(line(cv::Rect(kCell + CellMatcher::kSearchX + 1, CellMatcher::kSearchY + 2, CellMatcher::kPitch,
                                 kHeight)));
    matcher.match(line, kCell, range(0, kGlyphs), best);
    EXPECT_NEAR(best[9], 1.0f, 1e-5);
    // Glyph 9 must be among the kFineGlyphs best at the coarse placements to reach placement 23
    // and win.
    EXPECT_EQ(std::max_element(best.begin(), best.end()) - best.begin(), 9);
    // Only the glyphs asked for are scored.
    matcher.match(line, kCell, {2, 3}, best);
    EXPECT_LT(best[2], 0.5f);
    // Each call refills `best` with -2, so glyph 9, not asked for this time, loses its earlier
    // score.
    EXPECT_EQ(best[9], -2.0f);
    // A cell of one level has no pattern to match.
    matcher.match(line, 0, {2, 9}, best);
    EXPECT_EQ(best[2], 0.0f);
    EXPECT_EQ(best[9], 0.0f);
}

}  // namespace
