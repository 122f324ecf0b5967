/*
 * Checks Renderer by drawing small view trees and reading single pixels back from the resulting
 * Image or RenderSurface. Helpers build flat or two-band RGBA images and compare pixels channel by
 * channel within a tolerance. Most tests are tables of cases, each giving a point in points, the
 * scale and the expected colour, so that one failure names its case through SCOPED_TRACE. Scene
 * builds a layered screen that two tests share. The other tests cover contents gravity,
 * transparency, bad input, size limits, draw() caching, rounded clipping, redraws into a used
 * surface and a turned image.
 */
#include "kyrel/platform/ui/Renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/GraphicsContext.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel::platform {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Writes w × h copies of the four bytes in row-major order, which is the straight RGBA layout that
// Image::fromRGBA reads.
Image solid(int w, int h, Rgba c) {
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), c.begin(), c.end());
    return Image::fromRGBA(w, h, std::move(pixels));
}

/// Rows [0, splitRow) in `top`, the rest in `bottom`.
Image twoBands(int w, int h, int splitRow, Rgba top, Rgba bottom) {
    Bytes pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // For example, twoBands(10, 20, 10, …) gives rows 0–9 in `top` and rows 10–19 in
            // `bottom`, so each band is 10 × 10.
            const Rgba& c = y < splitRow ? top : bottom;
            pixels.insert(pixels.end(), c.begin(), c.end());
        }
    return Image::fromRGBA(w, h, std::move(pixels));
}

constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

// Compares all four channels, alpha included, by absolute difference; a tolerance of 0 demands
// exact bytes, and 1 allows for rounding after blending.
bool near(const Rgba& a, const Rgba& b, int tolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

// Only used to make failure messages readable, as "(r,g,b,a)".
std::string show(const Rgba& c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]) + ")";
}

/// A capture-screen-like scene: a preview filling the root, an even-odd dimming mask with a
/// hole, a white-framed scan area over the hole, a quarter-turned icon, a hidden button and a label.
struct Scene {
    // 200 × 300 points, so rendering at scale 2 gives the 400 × 600 image checked below.
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 200, 300});
    std::shared_ptr<Layer> preview = std::make_shared<Layer>();
    std::shared_ptr<ShapeLayer> mask = std::make_shared<ShapeLayer>();
    // Placed on exactly the rectangle that the mask leaves clear, so its border sits over the
    // untinted preview.
    std::shared_ptr<View> scan = std::make_shared<View>(Rect{50, 50, 100, 100});
    // A 40 × 20 box holding the turned 10 × 20 icon; it spans x 10–50 and y 200–220 in root
    // points.
    std::shared_ptr<View> iconArea = std::make_shared<View>(Rect{10, 200, 40, 20});
    std::shared_ptr<ImageView> icon = std::make_shared<ImageView>();
    std::shared_ptr<Button> hidden = std::make_shared<Button>(Rect{150, 200, 40, 40});
    std::shared_ptr<Label> label = std::make_shared<Label>(Rect{60, 240, 100, 30});

    // The preview is added as a raw sublayer, then the mask is inserted directly above it, then
    // the subviews are added, so the tint lies over the preview but under the scan frame, the icon
    // and the label.
    Scene() {
        root->setBackgroundColor(Color::white());
        preview->setFrame(root->bounds());
        preview->setContents(solid(4, 4, kRed));
        root->layer().addSublayer(preview);

        // The inner rectangle plus the outer one give each point in the hole two crossings, which
        // even-odd treats as outside, so only the band around the hole is filled.
        BezierPath path = BezierPath::rect({50, 50, 100, 100});
        path.append(BezierPath::rect(root->bounds()));
        mask->setFrame(root->bounds());
        mask->setPath(path);
        mask->setFillRule(FillRule::evenOdd);
        // Black at alpha 0.5 over opaque red leaves the red channel at about 255 × 0.5 = 127.5,
        // which the test rounds to 128.
        mask->setFillColor(Color::black().withAlpha(0.5));
        root->layer().insertSublayerAbove(mask, preview.get());

        scan->layer().setBorderWidth(3);
        scan->layer().setBorderColor(Color::white());
        scan->layer().setCornerRadius(5);
        scan->setClipsToBounds(true);
        root->addSubview(scan);

        // Blue on top, green below; a quarter turn clockwise puts blue on the right.
        icon->setImage(twoBands(10, 20, 10, kBlue, kGreen));
        // In the y-down coordinate space a positive quarter turn is clockwise on screen, so the
        // top band of the image ends up on the right.
        icon->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
        root->addSubview(iconArea);
        iconArea->addSubview(icon);
        // The frame is set after the transform and after the icon is placed in its parent, so that
        // the turned icon fills iconArea.
        icon->setFrame(iconArea->bounds());

        // Opaque blue, so any drawing of this hidden button would show at its probe point instead
        // of the tint.
        hidden->setBackgroundColor(Color{0, 0, 1, 1});
        hidden->setHidden(true);
        root->addSubview(hidden);

        label->setText("Kyrel");
        label->setTextColor(Color::black());
        label->setBackgroundColor(Color::white());
        label->setFont(Font::boldSystemFont(20));
        root->addSubview(label);
    }
};

TEST(Renderer, CaptureSceneTable) {
    testing::suppressFontconfigLeaks();
    Scene scene;
    auto rendered = Renderer::render(*scene.root, RenderOptions::atScale(2));
    ASSERT_TRUE(rendered.ok()) << rendered.error().describe();
    const Image& image = *rendered;
    ASSERT_EQ(image.width(), 400);
    ASSERT_EQ(image.height(), 600);
    EXPECT_EQ(image.scale(), 2);
    if (auto png = image.pngData()) testing::saveArtifact("renderer-capture-scene.png", *png);

    // Tolerance 1 on these cases absorbs the rounding of 127.5.
    const Rgba tinted{128, 0, 0, 255};  // red under black at alpha 0.5
    struct Case {
        const char* name;
        Point point;  // in points
        Rgba expected;
        int tolerance;
    };
    // Border probes: the 3-point border lies inside scan's bounds, covering x 50–53. At scale 2,
    // 52.5 becomes pixel 105 (52.5–53 pt) and 50.25 becomes pixel 100 (50–50.5 pt). 53.75 becomes
    // pixel 107 (53.5–54 pt), which is just past the border. The corner radius of 5 does not reach
    // y 100.
    const Case cases[] = {
        {"hole of the even-odd mask is clear", {100, 100}, kRed, 0},
        {"outside the hole is tinted at alpha 0.5", {20, 20}, tinted, 1},
        {"below the hole is tinted too", {100, 180}, tinted, 1},
        {"3-pt white border, inner edge", {52.5, 100}, kWhite, 0},
        {"3-pt white border, outer edge", {50.25, 100}, kWhite, 0},
        {"inside the border is the preview", {53.75, 100}, kRed, 0},
        {"quarter-turned icon: its top band is on the right", {45, 210}, kBlue, 0},
        {"quarter-turned icon: its bottom band is on the left", {15, 210}, kGreen, 0},
        {"hidden button is absent", {170, 220}, tinted, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scales points to pixels and truncates, so each probe reads the pixel whose top-left
        // corner is at or just before the point.
        const Rgba got = image.pixel(int(c.point.x * 2), int(c.point.y * 2));
        EXPECT_TRUE(near(got, c.expected, c.tolerance)) << show(got) << " wanted " << show(c.expected);
    }
}

// Rendering the label alone gives a 200 × 60 image on its white background, in which a red channel
// below 128 can only come from the black text.
TEST(Renderer, LabelInkStaysInsideItsFrame) {
    testing::suppressFontconfigLeaks();
    Scene scene;
    auto image = Renderer::render(*scene.label, RenderOptions::atScale(2));
    ASSERT_TRUE(image.ok());
    int ink = 0;
    for (int y = 0; y < image->height(); ++y)
        for (int x = 0; x < image->width(); ++x)
            if (image->pixel(x, y)[0] < 128) ++ink;
    EXPECT_GT(ink, 50);

    // In the whole screen, the dark pixels of the label area lie inside its frame.
    auto screen = Renderer::render(*scene.root, RenderOptions::atScale(1, Color::white()));
    ASSERT_TRUE(screen.ok());
    const Rect frame = scene.label->frame();
    int inside = 0, outsideBand = 0;
    for (int y = int(frame.minY()) - 10; y < int(frame.maxY()) + 10; ++y)
        for (int x = int(frame.minX()) - 10; x < int(frame.maxX()) + 10; ++x) {
            const auto p = screen->pixel(x, y);
            // All three channels must be below 60. The tinted preview (128, 0, 0) therefore does
            // not count as dark, and only ink does.
            const bool dark = p[0] < 60 && p[1] < 60 && p[2] < 60;
            if (!dark) continue;
            // Tests the pixel centre, so a pixel on the frame edge counts as inside only if more
            // than half of it lies inside.
            if (frame.contains({x + 0.5, y + 0.5})) ++inside;
            else ++outsideBand;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outsideBand, 0);
}

// Worked numbers for the 100 × 50 layer, with the image centred. resize stretches each image row
// to 5 points, so red covers y 0–10. Aspect fill scales by 10 to 100 × 100 at y −25, so y 3 maps
// to image row 2, which is blue. Aspect fit scales by 5 to 50 × 50 at x 25–75. center keeps the
// image at 10 × 10 on 45–55, 20–30.
TEST(Renderer, ContentsGravityTable) {
    // 10 × 10 image: two red rows on top, blue below, in a 100 × 50 layer.
    const Image image = twoBands(10, 10, 2, kRed, kBlue);
    const Rgba clear{0, 0, 0, 0};
    struct Case {
        const char* name;
        ContentsGravity gravity;
        Point point;
        Rgba expected;
    };
    const Case cases[] = {
        {"resize stretches: red band on top", ContentsGravity::resize, {50, 3}, kRed},
        {"aspect fill cuts the top rows off", ContentsGravity::resizeAspectFill, {50, 3}, kBlue},
        {"aspect fill covers the corners", ContentsGravity::resizeAspectFill, {1, 48}, kBlue},
        {"aspect fit leaves the sides clear", ContentsGravity::resizeAspect, {10, 25}, clear},
        {"aspect fit shows the red band", ContentsGravity::resizeAspect, {50, 3}, kRed},
        {"center keeps the natural size", ContentsGravity::center, {40, 22}, clear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<View>(Rect{0, 0, 100, 50});
        view->layer().setContents(image);
        view->layer().setContentsGravity(c.gravity);
        // Clipping keeps the 100 × 100 aspect-fill image within the 50-point height.
        view->setClipsToBounds(true);
        auto out = Renderer::render(*view, RenderOptions::atScale(1));
        ASSERT_TRUE(out.ok());
        const Rgba got = out->pixel(int(c.point.x), int(c.point.y));
        EXPECT_TRUE(near(got, c.expected, 0)) << show(got) << " wanted " << show(c.expected);
    }
}

// The clear pixel keeps 255 in its blue byte under zero alpha. A pixel that was not treated as
// transparent would therefore show blue rather than green, and the exact comparison fails.
TEST(Renderer, ImageContentsKeepTransparencyWhereverItIs) {
    // A red 10 × 10 image over a green layer: a transparent pixel shows the green, wherever it
    // sits in the image (an image is only drawn as opaque when no pixel is transparent).
    // Rows are converted eight pixels at a time where the processor allows, the rest one by one:
    // widths of 10 and 19 put the pixel in the first or a later block of eight or after them.
    const Rgba clearBlue{0, 0, 255, 0};
    struct Case {
        const char* name;
        int width;
        int clearX, clearY;  // the transparent pixel, or -1
    };
    // For width 10, x 0–7 form one block of eight and x 8–9 are left over. For width 19, x 8–15
    // are the second block and x 16–18 are left over, so x 12 falls in that block and x 17 after
    // it.
    const Case cases[] = {{"opaque", 10, -1, -1},
                          {"first pixel", 10, 0, 0},
                          {"last pixel", 10, 9, 9},
                          {"middle", 10, 4, 6},
                          {"second block of eight", 19, 12, 3},
                          {"after the blocks", 19, 17, 0},
                          {"opaque, wide", 19, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes pixels;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < c.width; ++x) {
                const Rgba& colour = x == c.clearX && y == c.clearY ? clearBlue : kRed;
                pixels.insert(pixels.end(), colour.begin(), colour.end());
            }
        // The view is as wide as the image, and with resize at scale 1 each image pixel lands on
        // exactly one output pixel.
        auto view = std::make_shared<View>(Rect{0, 0, double(c.width), 10});
        view->setBackgroundColor(Color{0, 1, 0, 1});
        view->layer().setContents(Image::fromRGBA(c.width, 10, std::move(pixels)));
        view->layer().setContentsGravity(ContentsGravity::resize);
        auto out = Renderer::render(*view, RenderOptions::atScale(1));
        ASSERT_TRUE(out.ok());
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < c.width; ++x) {
                const Rgba wanted = x == c.clearX && y == c.clearY ? kGreen : kRed;
                const Rgba got = out->pixel(x, y);
                EXPECT_TRUE(near(got, wanted, 0)) << x << "," << y << ": " << show(got) << " wanted " << show(wanted);
            }
    }
}

// Every bad view covers (5, 5), so a white pixel there shows that none of them painted. good alone
// covers (35, 35).
TEST(Renderer, BadInputDrawsNothingAndBreaksNothingElse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto root = std::make_shared<View>(Rect{0, 0, 40, 40});
    root->setBackgroundColor(Color::white());

    // Each bad view sits over the probe point; none of them may draw or spoil the good one.
    auto nanFrame = std::make_shared<View>(Rect{nan, 0, 40, 40});
    nanFrame->setBackgroundColor(Color{1, 0, 0, 1});
    auto negative = std::make_shared<View>(Rect{0, 0, 40, 40});
    // Only the bounds width is made negative; the frame given to the constructor is valid.
    negative->setBounds({0, 0, -5, 40});
    negative->setBackgroundColor(Color{1, 0, 0, 1});
    auto badColour = std::make_shared<View>(Rect{0, 0, 40, 40});
    badColour->setBackgroundColor(Color{nan, 0, 0, 1});
    auto singular = std::make_shared<View>(Rect{0, 0, 40, 40});
    singular->setBackgroundColor(Color{1, 0, 0, 1});
    // Scaling x by 0 gives a transform that cannot be inverted.
    singular->setTransform(AffineTransform::scale(0, 1));
    auto badPath = std::make_shared<ShapeLayer>();
    badPath->setFrame({0, 0, 40, 40});
    BezierPath path = BezierPath::rect({0, 0, 40, 40});
    path.lineTo({inf, 3});
    badPath->setPath(path);
    badPath->setFillColor(Color{1, 0, 0, 1});
    auto badBorder = std::make_shared<View>(Rect{0, 0, 40, 40});
    badBorder->layer().setBorderWidth(nan);
    // NaN width and a negative radius are both bad border geometry.
    badBorder->layer().setCornerRadius(-3);
    auto badText = std::make_shared<Label>(Rect{0, 0, 40, 40});
    // The text begins with bytes that are never valid in UTF-8.
    badText->setText(std::string("\xff\xfe bad"));
    auto good = std::make_shared<View>(Rect{30, 30, 10, 10});
    good->setBackgroundColor(Color{0, 0, 1, 1});

    for (const auto& v : {nanFrame, negative, badColour, singular, badBorder}) root->addSubview(v);
    root->layer().addSublayer(badPath);
    root->addSubview(badText);
    root->addSubview(good);

    auto out = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(out.ok()) << out.error().describe();
    // Exact equality with no tolerance: even a faint partial draw by a bad layer fails here.
    EXPECT_EQ(out->pixel(5, 5), kWhite);
    EXPECT_EQ(out->pixel(35, 35), (Rgba{0, 0, 255, 255}));
}

TEST(Renderer, SurfaceSizeErrors) {
    struct Case {
        const char* name;
        Rect bounds;
        double scale;
    };
    // 8193 points × 2 gives 16386 pixels, above kMaxSurfaceSide (16384). A zero side stays zero at
    // any scale.
    const Case cases[] = {
        {"zero width", {0, 0, 0, 10}, 1},
        {"zero height at any scale", {0, 0, 10, 0}, 3},
        {"wider than 16384 px", {0, 0, 8193, 10}, 2},
        {"NaN bounds", {0, 0, std::nan(""), 10}, 1},
        {"NaN scale", {0, 0, 10, 10}, std::nan("")},
        {"negative scale", {0, 0, 10, 10}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<View>();
        view->setBounds(c.bounds);
        auto out = Renderer::render(*view, RenderOptions::atScale(c.scale));
        EXPECT_FALSE(out.ok());
    }
    // 8192 × 2 = 16384 is exactly the limit, so this render succeeds and shows that the bound is
    // inclusive.
    auto largest = std::make_shared<View>(Rect{0, 0, 8192, 1});
    EXPECT_TRUE(Renderer::render(*largest, RenderOptions::atScale(2)).ok());

    // A view that draws itself and is far too large is left undrawn, without claiming the memory.
    auto root = std::make_shared<View>(Rect{0, 0, 10, 10});
    // At scale 3 the label would need 3e7 pixels per side. The 10 × 10 root still renders to 30 ×
    // 30 with the label skipped.
    auto huge = std::make_shared<Label>(Rect{0, 0, 1e7, 1e7});
    huge->setText("huge");
    root->addSubview(huge);
    EXPECT_TRUE(Renderer::render(*root, RenderOptions::atScale(3)).ok());
}

/// Draws one stroke, like the signature canvas, and counts its drawing passes.
class StrokeView : public View {
  public:
    // Turning on drawsContent makes the renderer call draw(). passes counts those calls, so the
    // test can see when the cached drawing is reused.
    explicit StrokeView(const Rect& frame) : View(frame) { setDrawsContent(true); }
    int passes = 0;
    BezierPath extra;
    // The stroke runs from (5, 5) to (35, 5) at width 4, covering y 3–7. The round caps add a
    // 2-point half-disc beyond each end.
    void draw(GraphicsContext& context, const Rect&) override {
        ++passes;
        context.setStrokeColor(Color::black());
        context.setLineWidth(4);
        context.setLineCap(LineCap::round);
        context.beginPath();
        context.moveTo({5, 5});
        context.addLineTo({35, 5});
        context.strokePath();
        context.addPath(extra);  // a bad path strokes nothing and spoils nothing
        context.strokePath();
    }
};

// Expected passes: the first render draws (1), the identical second render reuses the cache (1),
// setNeedsDisplay forces a draw (2), and a new scale draws again (3).
TEST(Renderer, OwnDrawingRunsOnlyWhenNeededAndKeepsItsPixels) {
    auto view = std::make_shared<StrokeView>(Rect{0, 0, 40, 10});
    view->extra.moveTo({0, 9});
    // A NaN coordinate makes `extra` a bad path, which is stroked after the good one.
    view->extra.lineTo({std::nan(""), 9});
    auto first = Renderer::render(*view, RenderOptions::atScale(1));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->pixel(20, 5), (Rgba{0, 0, 0, 255}));
    // Pixel 4 covers x 4–5 and y 5–6. Its farthest corner, (4, 6), lies √2 ≈ 1.41 from the cap
    // centre (5, 5), which is within radius 2, so the pixel is fully opaque.
    EXPECT_EQ(first->pixel(4, 5)[3], 255);   // the round cap reaches past the end point
    // Row 9 lies outside the 3–7 band of the good stroke, so any alpha there could only come from
    // the NaN path.
    EXPECT_EQ(first->pixel(20, 9)[3], 0);    // the bad path left no mark
    EXPECT_TRUE(Renderer::render(*view, RenderOptions::atScale(1)).ok());
    EXPECT_EQ(view->passes, 1);
    view->setNeedsDisplay();
    EXPECT_TRUE(Renderer::render(*view, RenderOptions::atScale(1)).ok());
    EXPECT_TRUE(Renderer::render(*view, RenderOptions::atScale(2)).ok());  // a new scale draws afresh
    EXPECT_EQ(view->passes, 3);
}

TEST(Renderer, RoundedClipCutsWhatReachesTheCornersOnly) {
    auto root = std::make_shared<View>(Rect{0, 0, 40, 40});
    // The root has no background, so anything the radius-10 clip removes reads as alpha 0.
    root->layer().setCornerRadius(10);
    root->setClipsToBounds(true);
    auto inner = std::make_shared<View>(Rect{0, 0, 40, 40});
    auto filler = std::make_shared<View>(Rect{0, 0, 40, 40});
    filler->setBackgroundColor(Color{1, 0, 0, 1});
    inner->addSubview(filler);
    root->addSubview(inner);
    auto clipped = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(clipped.ok());
    // Pixel (0, 0) lies outside the corner arc centred at (10, 10). The red filler is two levels
    // below the clipping root.
    EXPECT_EQ(clipped->pixel(0, 0)[3], 0);  // the corner is cut, through two levels
    EXPECT_EQ(clipped->pixel(20, 20), kRed);

    inner->setFrame({10, 10, 20, 20});  // well inside the corners: nothing to cut
    filler->setFrame({0, 0, 20, 20});
    auto inside = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(inside.ok());
    // Pixel (10, 10) sits at the centre of the corner arc and so is inside the clip. Pixel (5, 5)
    // is outside inner and falls back to the transparent root.
    EXPECT_EQ(inside->pixel(10, 10), kRed);
    EXPECT_EQ(inside->pixel(5, 5)[3], 0);
}

TEST(Renderer, RedrawShowsNoStalePixelsWhereOpaqueContentsDoNotCoverAll) {
    // Opaque contents over the whole surface make its clearing needless; everywhere else a redraw
    // into a used surface must show the background, never the last frame (yellow here).
    const Rgba kPink{255, 128, 128, 255};  // red at half strength over the white background
    struct Case {
        const char* name;
        Rect previewFrame;
        ContentsGravity gravity;
        double opacity;
        bool oneClearPixel;  // the preview's pixel (0, 0) transparent
        Point probe;
        Rgba expected;
    };
    // Worked numbers on the 20 × 10 surface. Aspect fill scales the 10 × 10 image by 2 and covers
    // everything. Aspect fit leaves it at 10 × 10 on x 5–15, so pixel 1 is a white bar. resize
    // makes each image pixel 2 × 1, so the clear pixel covers (0, 0). A 0.5 offset half-covers
    // pixel 0, which gives pink.
    const Case cases[] = {
        {"opaque and covering", {0, 0, 20, 10}, ContentsGravity::resizeAspectFill, 1, false, {0, 0}, kRed},
        {"aspect fit leaves bars", {0, 0, 20, 10}, ContentsGravity::resizeAspect, 1, false, {1, 5}, kWhite},
        {"a transparent pixel", {0, 0, 20, 10}, ContentsGravity::resize, 1, true, {0, 0}, kWhite},
        {"half a point short of the edge", {0.5, 0, 19.5, 10}, ContentsGravity::resize, 1, false, {0, 5}, kPink},
        {"see-through preview", {0, 0, 20, 10}, ContentsGravity::resize, 0.5, false, {10, 5}, kPink},
        {"offset past the surface", {-5, 0, 30, 10}, ContentsGravity::resize, 1, false, {19, 9}, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = std::make_shared<View>(Rect{0, 0, 20, 10});
        root->setBackgroundColor(Color::white());
        auto surface = RenderSurface::create(20, 10);
        ASSERT_TRUE(surface.ok());
        root->layer().setContents(solid(2, 2, Rgba{255, 255, 0, 255}));
        // The options background is black, but the root's own white background is painted over it,
        // so uncovered pixels must read white. An empty optional means no error.
        ASSERT_FALSE(Renderer::draw(*root, *surface, RenderOptions::atScale(1, Color::black())));
        root->layer().setContents(std::nullopt);

        auto holder = std::make_shared<View>(root->bounds());
        auto preview = std::make_shared<Layer>();
        preview->setFrame(c.previewFrame);
        preview->setContentsGravity(c.gravity);
        preview->setOpacity(c.opacity);
        Bytes pixels;
        for (int i = 0; i < 10 * 10; ++i) {
            const Rgba& colour = c.oneClearPixel && i == 0 ? Rgba{255, 0, 0, 0} : kRed;
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        }
        preview->setContents(Image::fromRGBA(10, 10, std::move(pixels)));
        holder->layer().addSublayer(preview);
        root->addSubview(holder);
        ASSERT_FALSE(Renderer::draw(*root, *surface, RenderOptions::atScale(1, Color::black())));
        // toImage converts the premultiplied surface to straight RGBA, so pink reads as (255, 128,
        // 128, 255) rather than as premultiplied bytes.
        const Rgba got = surface->toImage().pixel(int(c.probe.x), int(c.probe.y));
        EXPECT_TRUE(near(got, c.expected, 1)) << show(got) << " wanted " << show(c.expected);
    }
}

TEST(Renderer, TurnedImageDrawnAgainFollowsItsLayer) {
    // A quarter-turned icon at one pixel per image pixel is copied from its last drawing when
    // nothing moved; a move, a new scale or a new image draws it afresh.
    auto root = std::make_shared<View>(Rect{0, 0, 60, 30});
    root->setBackgroundColor(Color::white());
    auto area = std::make_shared<View>(Rect{5, 5, 20, 10});
    auto icon = std::make_shared<ImageView>();
    icon->setImage(twoBands(10, 20, 10, kBlue, kGreen));  // blue on top: on the right once turned
    icon->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    root->addSubview(area);
    area->addSubview(icon);
    icon->setFrame(area->bounds());

    // At scale 1 the 10 × 20 image turned into 20 × 10 maps one pixel to one pixel, which is the
    // case the renderer copies from its last drawing.
    auto first = Renderer::render(*root, RenderOptions::atScale(1));
    auto again = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(first.ok() && again.ok());
    // The area spans x 5–25, so x 20 is in the right half (the image's top band, blue) and x 8 is
    // in the left half (green).
    EXPECT_EQ(first->pixel(20, 10), kBlue);
    EXPECT_EQ(first->pixel(8, 10), kGreen);
    // Two renders of an unchanged tree must give the same pixels.
    EXPECT_EQ(again->data(), first->data());

    // After the move the icon spans x 35–55 and y 15–25. The old spot must become white, which a
    // reused, unmoved copy would not give.
    area->setFrame({35, 15, 20, 10});
    auto moved = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->pixel(20, 10), kWhite);
    EXPECT_EQ(moved->pixel(50, 20), kBlue);
    EXPECT_EQ(moved->pixel(38, 20), kGreen);

    auto larger = Renderer::render(*root, RenderOptions::atScale(2));
    ASSERT_TRUE(larger.ok());
    // At scale 2, pixel (100, 40) is the point (50, 20) and pixel (76, 40) is the point (38, 20),
    // the same places as in the moved render.
    EXPECT_EQ(larger->pixel(100, 40), kBlue);
    EXPECT_EQ(larger->pixel(76, 40), kGreen);

    // Only the top band changes colour; the view geometry and scale stay as they were, so the
    // change must be seen through the image alone.
    icon->setImage(twoBands(10, 20, 10, kRed, kGreen));
    auto renewed = Renderer::render(*root, RenderOptions::atScale(1));
    ASSERT_TRUE(renewed.ok());
    EXPECT_EQ(renewed->pixel(50, 20), kRed);
}

TEST(Renderer, MissingImageLeavesTheViewEmpty) {
    // A name that does not load leaves the view without an image. The view has no background, so
    // it renders fully transparent.
    auto view = std::make_shared<ImageView>(ImageView::imageNamed("no such image"));
    EXPECT_FALSE(view->image());
    view->setFrame({0, 0, 10, 10});
    auto out = Renderer::render(*view, RenderOptions::atScale(1));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->pixel(5, 5), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kyrel::platform
