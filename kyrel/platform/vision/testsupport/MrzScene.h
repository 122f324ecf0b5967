#pragma once
// Synthetic ID-document images for MRZ recognition tests and benchmarks: a card (TD1) or a
// passport data page (TD3) with a guilloche-like background, a photo box, printed labels and
// the MRZ in OCR-B, then optionally rotated, blurred, noised and JPEG-compressed. Rendering is
// deterministic for given options. Header-only so benchmarks can use it too.

#include <cairo.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace kyrel::testing {

struct MrzSceneOptions {
    double pixelsPerMm = 12.0;  ///< rendering resolution of the document
    double rotationDegrees = 0.0;
    double blurSigma = 0.0;   ///< Gaussian blur in pixels (0: none)
    double noiseSigma = 0.0;  ///< Gaussian noise in grey levels (0: none)
    int jpegQuality = 0;      ///< 0: no JPEG round trip
    unsigned seed = 1;
};

/// Renders the document whose MRZ is `lines` (3 x 30: TD1 card; 2 x 44: TD3 page) on a dark
/// table with a margin around it, and returns a BGR image.
inline cv::Mat renderMrzDocument(const std::vector<std::string>& lines, const MrzSceneOptions& options) {
    const bool td1 = lines.size() == 3;
    const double mm = options.pixelsPerMm;
    const double docW = (td1 ? 85.6 : 125.0) * mm;
    const double docH = (td1 ? 54.0 : 88.0) * mm;
    const double margin = 6.0 * mm;
    const int width = static_cast<int>(std::lround(docW + 2 * margin));
    const int height = static_cast<int>(std::lround(docH + 2 * margin));

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    std::mt19937 rng(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // Table and card.
    cairo_set_source_rgb(cr, 0.22, 0.24, 0.27);
    cairo_paint(cr);
    cairo_save(cr);
    cairo_translate(cr, margin, margin);
    cairo_rectangle(cr, 0, 0, docW, docH);
    cairo_set_source_rgb(cr, 0.95, 0.94, 0.90);
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    // Guilloche-like background: light sine curves.
    const double phase = unit(rng) * 6.28;
    cairo_set_line_width(cr, 0.12 * mm);
    for (int i = 0; i < 40; ++i) {
        cairo_set_source_rgba(cr, 0.55 + 0.3 * unit(rng), 0.6 + 0.2 * unit(rng), 0.85, 0.35);
        for (double x = 0; x <= docW; x += 0.5 * mm) {
            const double y = docH * (i / 40.0) + 3.0 * mm * std::sin(x / (7.0 * mm) + phase + i * 0.4);
            if (x == 0) {
                cairo_move_to(cr, x, y);
            } else {
                cairo_line_to(cr, x, y);
            }
        }
        cairo_stroke(cr);
    }

    // Photo box and printed text in a sans-serif font.
    const double photoW = (td1 ? 22.0 : 32.0) * mm;
    cairo_rectangle(cr, 4 * mm, 9 * mm, photoW, photoW * 1.28);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 9 * mm, 0, 9 * mm + photoW * 1.28);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.55, 0.55, 0.6);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.25, 0.22, 0.2);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, 0.15, 0.2, 0.45);
    cairo_set_font_size(cr, 3.2 * mm);
    cairo_move_to(cr, 4 * mm, 6 * mm);
    cairo_show_text(cr, td1 ? "UTOPIA  IDENTITY CARD" : "UTOPIA  PASSPORT  PASSEPORT");
    const char* labels[] = {"Surname / Nom", "Given names / Prenoms", "Nationality", "Date of birth",
                            "Sex",           "Date of expiry"};
    const char* values[] = {"ERIKSSON", "ANNA MARIA", "UTOPIAN", "12 AUG 1974", "F", "15 APR 2032"};
    const double textX = 4 * mm + photoW + 4 * mm;
    const int rows = td1 ? 4 : 6;
    for (int i = 0; i < rows; ++i) {
        const double y = (td1 ? 10.5 : 13.0) * mm + i * (td1 ? 6.0 : 8.5) * mm;
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.45);
        cairo_set_font_size(cr, 1.8 * mm);
        cairo_move_to(cr, textX, y);
        cairo_show_text(cr, labels[i]);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
        cairo_set_font_size(cr, 2.8 * mm);
        cairo_move_to(cr, textX, y + 3.2 * mm);
        cairo_show_text(cr, values[i]);
    }

    // The MRZ: OCR-B at 2.54 mm pitch, lines 4.2 mm apart, the last baseline 3.5 mm above the edge.
    cairo_select_font_face(cr, "OCR B", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_options_t* fontOptions = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fontOptions, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fontOptions);
    cairo_font_options_destroy(fontOptions);
    cairo_set_font_size(cr, 100.0);
    cairo_text_extents_t filler;
    cairo_text_extents(cr, "<", &filler);
    const double pitch = 2.54 * mm;
    cairo_set_font_size(cr, 100.0 * pitch / filler.x_advance);
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.07);
    const double lineGap = 4.2 * mm;
    const double lineWidth = pitch * static_cast<double>(lines.front().size());
    const double left = (docW - lineWidth) / 2.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double baseline = docH - 3.5 * mm - lineGap * static_cast<double>(lines.size() - 1 - i);
        for (std::size_t c = 0; c < lines[i].size(); ++c) {
            const char glyph[2] = {lines[i][c], 0};
            cairo_move_to(cr, left + pitch * static_cast<double>(c), baseline);
            cairo_show_text(cr, glyph);
        }
    }
    cairo_restore(cr);
    cairo_surface_flush(surface);

    cv::Mat bgra(height, width, CV_8UC4, cairo_image_surface_get_data(surface),
                 static_cast<std::size_t>(cairo_image_surface_get_stride(surface)));
    cv::Mat image;
    cv::cvtColor(bgra, image, cv::COLOR_BGRA2BGR);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    if (options.rotationDegrees != 0.0) {
        const cv::Mat rotation =
            cv::getRotationMatrix2D(cv::Point2f(width / 2.0f, height / 2.0f), options.rotationDegrees, 1.0);
        cv::warpAffine(image, image, rotation, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar(69, 61, 56));
    }
    if (options.blurSigma > 0) cv::GaussianBlur(image, image, cv::Size(), options.blurSigma);
    if (options.noiseSigma > 0) {
        cv::Mat noise(image.size(), CV_16SC3);
        cv::theRNG().state = options.seed;
        cv::randn(noise, 0, options.noiseSigma);
        cv::Mat wide;
        image.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(image, CV_8UC3);
    }
    if (options.jpegQuality > 0) {
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, options.jpegQuality});
        image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    }
    return image;
}

/// Places a document image into a frame of the given size (scaled to `fill` of the frame
/// width, centred), as a camera would see it.
inline cv::Mat placeInFrame(const cv::Mat& document, cv::Size frameSize, double fill) {
    cv::Mat frame(frameSize, CV_8UC3, cv::Scalar(60, 58, 55));
    const double scale = fill * frameSize.width / document.cols;
    cv::Mat scaled;
    cv::resize(document, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    const int x = (frameSize.width - scaled.cols) / 2;
    const int y = std::max(0, (frameSize.height - scaled.rows) / 2);
    const cv::Rect target(x, y, scaled.cols, std::min(scaled.rows, frameSize.height - y));
    scaled(cv::Rect(0, 0, target.width, target.height)).copyTo(frame(target));
    return frame;
}

}  // namespace kyrel::testing
