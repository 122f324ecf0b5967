#pragma once
// Scores one character cell of a line resampled onto the MRZ recogniser's grid against the
// OCR-B glyph templates: normalised correlation at every placement of the cell within a small
// slack. This is most of the time a zone read takes, so its sums are vectorised, with AVX2
// where the processor has it; both vector widths give the same scores to the bit.

#include <vector>

#include <opencv2/core.hpp>

namespace kyrel::platform {

class CellMatcher {
  public:
    static constexpr int kPitch = 16;      // canonical cell width of a character, pixels
    static constexpr int kSearchX = 2;     // horizontal slack of a cell, pixels
    static constexpr int kSearchY = 2;     // vertical slack of a cell, pixels
    static constexpr int kFineGlyphs = 4;  // glyphs compared at every placement of a cell

    /// 16-byte vectors (any processor) or 32-byte ones (AVX2).
    enum class Vectors { narrow, wide };
    static bool supports(Vectors vectors);

    /// `templates`: one CV_32F row per glyph, a cell kPitch wide, zero mean and unit norm; it
    /// must outlive the matcher. Uses the widest vectors the processor supports.
    explicit CellMatcher(const cv::Mat& templates);
    CellMatcher(const cv::Mat& templates, Vectors vectors);

    /// `best[t]`, for each row t of the templates: glyph t's best correlation with the cell of
    /// `line` (CV_32F, the template's height plus 2 kSearchY rows) whose slack starts at column
    /// `x`, or -2 for a glyph not in `glyphs`. Every glyph in `glyphs` is compared at every
    /// other placement; the kFineGlyphs best of them then at every placement.
    void match(const cv::Mat& line, int x, const std::vector<int>& glyphs, std::vector<float>& best);

  private:
    const cv::Mat& templates_;
    Vectors vectors_;
    cv::Mat patches_;  // one zero-mean unit-norm row per placement of the cell
};

}  // namespace kyrel::platform
