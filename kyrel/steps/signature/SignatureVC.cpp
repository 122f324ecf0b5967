/*
 * Implements the pad's two views. Canvas keeps a list of strokes: touch-down opens an empty
 * stroke, each movement appends a point in canvas coordinates, and drawing paints each stroke as
 * its own path. SignatureVC loads the "SignatureVC" layout, places its container at the host's
 * area and points the canvas's weak delegate back at itself, so every movement travels from the
 * canvas through signatureDone to confirmCB. snapshot renders the whole screen view for capture.
 */
#include "kyrel/steps/signature/SignatureVC.h"

#include "kyrel/base/Log.h"
#include "kyrel/capture/CaptureScreen.h"
#include "kyrel/platform/ui/GraphicsContext.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/Screen.h"

namespace kyrel {

using platform::Point;
using platform::Rect;

Canvas::Canvas(const Rect& frame) : View(frame) { setDrawsContent(true); }

void Canvas::clear() {
    lines_.clear();
    setNeedsDisplay();
}

void Canvas::touchesBegan(const std::vector<platform::Touch>&) {
    // A stroke starts without a point: the first movement gives it one.
    lines_.push_back(platform::Line{strokeWidth, strokeColor, {}});
}

void Canvas::touchesMoved(const std::vector<platform::Touch>& touches) {
    // A move that arrives without a preceding touch-down has no stroke to extend and is dropped;
    // only the first touch is used.
    if (touches.empty() || lines_.empty()) return;
    lines_.back().points.push_back(touches.front().location(*this));
    setNeedsDisplay();
    // The delegate is held weakly so the canvas does not keep the screen alive; once the screen is
    // gone, the call is skipped.
    if (auto d = delegate.lock()) d->signatureDone();
}

void Canvas::draw(platform::GraphicsContext& context, const Rect& rect) {
    View::draw(context, rect);
    // Each stroke is stroked on its own path so that strokes never join each other.
    for (const auto& line : lines_) {
        context.setStrokeColor(line.color);
        context.setLineWidth(line.strokeWidth);
        context.setLineCap(platform::LineCap::round);
        context.setLineJoin(platform::LineJoin::round);
        context.beginPath();
        // A tap's stroke has no points: it still begins and strokes an empty path, which paints
        // nothing.
        if (!line.points.empty()) {
            context.moveTo(line.points.front());
            for (std::size_t i = 1; i < line.points.size(); ++i) context.addLineTo(line.points[i]);
        }
        context.strokePath();
    }
}

SignatureVC::SignatureVC(const Rect& frame) : View(frame) {
    // The screen around the pad is white: shown or snapshotted, it is opaque.
    setBackgroundColor(platform::Color::white());
}

bool SignatureVC::bind(const DocumentVersion& version, std::int64_t attempt, const Rect& viewArea) {
    documentVersion = version;
    currentAttempt = attempt;
    return initialSetup(viewArea);
}

bool SignatureVC::initialSetup(const Rect& viewArea) {
    std::weak_ptr<Canvas> canvas;
    platform::LayoutBinding binding;
    // The binding maps the layout's "Canvas" class to a factory, and the outlet fills the weak
    // pointer declared above when loading succeeds.
    binding.viewClass("Canvas", [] { return std::make_shared<Canvas>(); });
    binding.outlet("signCanvas", canvas);
    auto container = loadScreenLayout(*this, "SignatureVC", binding, ErrorType::signature);
    if (!container) return false;
    container->setFrame(viewArea);
    signCanvas = canvas;
    view = container;
    if (auto c = canvas.lock())
        c->delegate = std::static_pointer_cast<SignatureVC>(shared_from_this());
    return true;
}

platform::Image SignatureVC::snapshot() {
    // Lays out first so that the container frame set in initialSetup is applied before rendering.
    layoutIfNeeded();
    auto image = platform::Renderer::render(*this, platform::RenderOptions::atScale(platform::Screen::main().scale()));
    if (!image.ok()) return {};
    return *image;
}

void SignatureVC::signatureDone() {
    if (confirmCB) confirmCB();
}

}  // namespace kyrel
