// Drawing cost of a capture screen: an ID-capture-like screen (full-screen camera preview,
// even-odd dimming mask with the scan-area hole, white-framed scan area, hint icon, hidden
// manual-capture button) drawn at scale 2 into a 780 × 1688 surface, against one Cairo paint
// of the same preview into the same surface, which is the floor any screen pays. The target is
// a screen within 1.5 × that paint. PNG encoding of the drawn screen is reported apart: it is
// what a test or the demo pays to keep a screen state, never a per-frame cost.

#include <benchmark/benchmark.h>

#include <numbers>

#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/CairoImage.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/View.h"
#include "bench/PathAndAnchor.h"

namespace {

using namespace kyrel::platform;

constexpr double kScale = 2;

/// A 1080 × 1920 portrait camera frame with a gradient, so the scaling does real work.
Image cameraFrame(int seed) {
    const int w = 1080, h = 1920;
    kyrel::Bytes pixels(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>((x + seed) & 0xFF);
            p[1] = static_cast<std::uint8_t>(y & 0xFF);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[3] = 255;
        }
    return Image::fromRGBA(w, h, std::move(pixels));
}

struct IdCaptureScreen {
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 390, 844});
    std::shared_ptr<View> preview = std::make_shared<View>(Rect{0, 0, 390, 844});
    std::shared_ptr<Layer> previewLayer = std::make_shared<Layer>();

    explicit IdCaptureScreen(const Image& frame) {
        root->setBackgroundColor(Color::black());
        root->addSubview(preview);
        previewLayer->setFrame(preview->bounds());
        previewLayer->setContentsGravity(ContentsGravity::resizeAspectFill);
        previewLayer->setContents(frame);
        preview->layer().addSublayer(previewLayer);

        const Rect scan{40, 413 - 155 + 30, 310, 195};
        auto scanArea = std::make_shared<View>(scan);
        scanArea->setClipsToBounds(true);
        scanArea->layer().setCornerRadius(5);
        scanArea->layer().setBorderWidth(3);
        scanArea->layer().setBorderColor(Color::white());
        preview->addSubview(scanArea);

        auto mask = std::make_shared<ShapeLayer>();
        BezierPath path = BezierPath::rect(scan);
        path.append(BezierPath::rect(root->bounds()));
        mask->setFrame(preview->bounds());
        mask->setPath(path);
        mask->setFillRule(FillRule::evenOdd);
        mask->setFillColor(Color::black().withAlpha(0.5));
        preview->layer().insertSublayerAbove(mask, previewLayer.get());

        // The bundle's hint icon, quarter-turned into its area as the screen does.
        auto icon = std::make_shared<ImageView>(ImageView::imageNamed("ID_photo"));
        icon->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
        auto iconArea = std::make_shared<View>(Rect{50, 30, 145, 115});
        iconArea->addSubview(icon);
        icon->setFrame(iconArea->bounds());
        scanArea->addSubview(iconArea);

        auto outer = std::make_shared<View>(Rect{155, 724, 80, 80});
        outer->setHidden(true);
        auto button = std::make_shared<Button>(Rect{8, 8, 64, 64});
        button->setBackgroundColor(Color::white());
        button->setHidden(true);
        outer->addSubview(button);
        root->addSubview(outer);
    }
};

RenderSurface surfaceFor(const View& view) {
    auto size = Renderer::pixelSize(view, kScale);
    return *RenderSurface::create(size->first, size->second);
}

/// The floor: the preview alone, aspect-filled into the same surface with the same filter.
void BM_PreviewPaintOnly(benchmark::State& state) {
    const Image frame = cameraFrame(0);
    IdCaptureScreen screen(frame);
    RenderSurface surface = surfaceFor(*screen.root);
    CairoSurface source = toCairoSurface(frame);
    auto* target = static_cast<cairo_surface_t*>(surface.native());
    const ImageSize natural = frame.size();
    const double s = std::max(390 / natural.width, 844 / natural.height);
    const Rect dest{195 - natural.width * s / 2, 422 - natural.height * s / 2, natural.width * s, natural.height * s};
    for (auto _ : state) {
        cairo_t* cr = cairo_create(target);
        cairo_scale(cr, kScale, kScale);
        paintImage(cr, source.get(), frame, dest, Rect{0, 0, 390, 844});
        cairo_destroy(cr);
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(surface.data());
    }
}
BENCHMARK(BM_PreviewPaintOnly)->Unit(benchmark::kMillisecond);

/// The whole screen, the preview frame unchanged between draws (its converted pixels are kept).
void BM_IdCaptureScreen(benchmark::State& state) {
    IdCaptureScreen screen(cameraFrame(0));
    RenderSurface surface = surfaceFor(*screen.root);
    const auto options = RenderOptions::atScale(kScale, Color::black());
    for (auto _ : state) {
        auto failed = Renderer::draw(*screen.root, surface, options);
        benchmark::DoNotOptimize(failed);
    }
}
BENCHMARK(BM_IdCaptureScreen)->Unit(benchmark::kMillisecond);

/// The whole screen with a new camera frame each time, as in preview: conversion included.
void BM_IdCaptureScreenNewFrameEachTime(benchmark::State& state) {
    const Image frames[2] = {cameraFrame(0), cameraFrame(1)};
    IdCaptureScreen screen(frames[0]);
    RenderSurface surface = surfaceFor(*screen.root);
    const auto options = RenderOptions::atScale(kScale, Color::black());
    int i = 0;
    for (auto _ : state) {
        screen.previewLayer->setContents(frames[++i % 2]);
        auto failed = Renderer::draw(*screen.root, surface, options);
        benchmark::DoNotOptimize(failed);
    }
}
BENCHMARK(BM_IdCaptureScreenNewFrameEachTime)->Unit(benchmark::kMillisecond);

/// The goal, path and anchor alternating in one loop: the whole screen with a new camera frame
/// (conversion included) against the bare paint of a preview into the same surface.
void BM_IdCaptureScreenNewFrameAgainstPreviewPaint(benchmark::State& state) {
    const Image frames[2] = {cameraFrame(0), cameraFrame(1)};
    IdCaptureScreen screen(frames[0]);
    RenderSurface surface = surfaceFor(*screen.root);
    const auto options = RenderOptions::atScale(kScale, Color::black());
    RenderSurface bare = surfaceFor(*screen.root);
    CairoSurface source = toCairoSurface(frames[0]);
    auto* target = static_cast<cairo_surface_t*>(bare.native());
    const ImageSize natural = frames[0].size();
    const double s = std::max(390 / natural.width, 844 / natural.height);
    const Rect dest{195 - natural.width * s / 2, 422 - natural.height * s / 2, natural.width * s, natural.height * s};
    int i = 0;
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            screen.previewLayer->setContents(frames[++i % 2]);
            auto failed = Renderer::draw(*screen.root, surface, options);
            benchmark::DoNotOptimize(failed);
        },
        [&] {
            cairo_t* cr = cairo_create(target);
            cairo_scale(cr, kScale, kScale);
            paintImage(cr, source.get(), frames[0], dest, Rect{0, 0, 390, 844});
            cairo_destroy(cr);
            cairo_surface_flush(target);
            benchmark::DoNotOptimize(bare.data());
        });
}
BENCHMARK(BM_IdCaptureScreenNewFrameAgainstPreviewPaint)->Unit(benchmark::kMillisecond);

/// Keeping a screen state: the drawn screen as PNG bytes (encoding only).
void BM_IdCaptureScreenPngEncoding(benchmark::State& state) {
    IdCaptureScreen screen(cameraFrame(0));
    auto image = Renderer::render(*screen.root, RenderOptions::atScale(kScale, Color::black()));
    for (auto _ : state) {
        auto png = image->pngData();
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_IdCaptureScreenPngEncoding)->Unit(benchmark::kMillisecond);

}  // namespace
