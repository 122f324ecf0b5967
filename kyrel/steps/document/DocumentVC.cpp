/*
 * Runs the document step's camera screen: a live preview with a capture button, and a review mode
 * that shows the captured frame under four drag handles. bind stores the version, attempt, page
 * count and page callback, loads the layout, registers the screen as the frame delegate and starts
 * the back camera. A press only sets a flag; the next valid frame clears it, is converted, and on
 * the main queue becomes the captured image and switches to review. Approval maps the handles'
 * origins to image pixels, crops their bounding box, hands the page to the callback, then either
 * returns to live for the next page or, after the last, stops the camera and ignores further
 * approvals.
 */
#include "kyrel/steps/document/DocumentVC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kyrel/base/Log.h"
#include "kyrel/capture/CaptureScreen.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/config/ConfigReaders.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/ui/LayoutLoader.h"

namespace kyrel {

using platform::Point;
using platform::Rect;

DocumentVC::DocumentVC(const Rect& frame) : BaseCameraView(frame) {}

bool DocumentVC::bind(const DocumentVersion& version, std::int64_t attempt, std::int64_t pages,
                      PageCallback callback) {
    // bind must follow construction by a shared_ptr, since shared_from_this below requires one
    // owner to exist.
    documentVersion = version;
    currentAttempt = attempt;
    completion = std::move(callback);
    requieredPages = pages;
    // On a layout failure this returns before the camera starts, so no camera is opened.
    if (!initialSetup()) return false;
    cameraUIView = cameraView;
    // Held weakly, so frame delivery does not keep the screen alive.
    videoOutputBufferDelegate =
        std::weak_ptr<platform::CaptureVideoDataOutputSampleBufferDelegate>(
            std::static_pointer_cast<DocumentVC>(shared_from_this()));
    cameraFacing = platform::CaptureDevicePosition::back;
    checkCameraPermissionAndStartCamera();
    // The bottom controls are raised over the camera preview.
    if (auto bottom = bottomView.lock()) mainView->bringSubviewToFront(*bottom);
    return true;
}

bool DocumentVC::initialSetup() {
    platform::LayoutBinding binding;
    // Lets the layout create CapturedImageView instances by class name.
    binding.viewClass("CapturedImageView", [] { return std::make_shared<CapturedImageView>(); });
    binding.outlet("imageView", imageView);
    binding.outlet("cropImageArea", cropImageArea);
    binding.outlet("mainView", mainView);
    binding.outlet("btnCaptureOuterView", btnCaptureOuterView);
    binding.outlet("btnCapture", btnCapture);
    binding.outlet("kyrelLogo", kyrelLogo);
    binding.outlet("bottomView", bottomView);
    binding.outlet("cameraView", cameraView);
    binding.outlet("btnTryagain", btnTryagain);
    binding.outlet("btnApprove", btnApprove);
    // The actions hold the screen weakly: the layout's buttons live inside it.
    std::weak_ptr<View> weak = weak_from_this();
    // Wraps a member action in a button handler; if the screen is gone, the press does nothing.
    auto on = [weak](void (DocumentVC::*action)()) {
        return [weak, action](platform::Button&) {
            if (auto self = std::static_pointer_cast<DocumentVC>(weak.lock())) ((*self).*action)();
        };
    };
    binding.action("takePhoto", on(&DocumentVC::takePhoto));
    binding.action("actTryAgain", on(&DocumentVC::actTryAgain));
    binding.action("cropAndUploadBtn", on(&DocumentVC::cropAndUploadBtn));
    // A missing layout is reported under the document error type and leaves the screen unbound.
    auto root = loadScreenLayout(*this, "DocumentVC", binding, ErrorType::document);
    if (!root) return false;
    view = root;
    // Pages count from 1 and are compared with requieredPages on each approval.
    currentPage = 1;
    // Layout runs before frames are read, since the corner radii below use the laid-out widths.
    root->layoutIfNeeded();
    if (auto image = imageView.lock()) image->commonInit();

    auto config = AppConfigStore::shared().appConfiguration();
    const AppConfigModel* c = config.get();
    mainView->setBackgroundColor(configread::documentBackground(c));
    const auto primary = configread::primaryButtonBackground(c);
    if (auto b = btnCapture.lock()) {
        // A radius of half the width turns a square button into a circle.
        b->layer().setCornerRadius(b->frame().size.width / 2);
        b->setClipsToBounds(true);
        b->setBackgroundColor(primary);
    }
    if (auto ring = btnCaptureOuterView.lock()) {
        ring->layer().setCornerRadius(ring->frame().size.width / 2);
        ring->setClipsToBounds(true);
        ring->layer().setBorderWidth(4.0);
        ring->layer().setBorderColor(primary);
    }
    const auto titleColor = configread::onScreenButtonText(c);
    if (auto b = btnApprove.lock()) {
        if (auto t = configread::confirmTitle(c)) b->setTitle(*t);
        b->setTitleColor(titleColor);
    }
    if (auto b = btnTryagain.lock()) {
        if (auto t = configread::tryAgainTitle(c)) b->setTitle(*t);
        b->setTitleColor(titleColor);
    }
    if (auto logo = kyrelLogo.lock()) {
        logo->setHidden(configread::hideLogo(c));
        logo->setTintColor(platform::Color::fromHexString("ffffff", 1.0));
    }
    return true;
}

std::optional<Point> DocumentVC::getPointAccordingToResolution(double x, double y) const {
    auto image = imageView.lock();
    if (!image) return std::nullopt;
    const auto f = image->frame();
    // A view without area maps nothing (no division by zero).
    if (!(f.size.width > 0) || !(f.size.height > 0)) return std::nullopt;
    const auto size = capturedImage_.size();
    // Scales each axis separately: with a 375-wide view and a 1080-wide image, x = 100 maps to
    // trunc(100*1080/375) = 288.
    return Point{std::trunc(x * size.width / f.size.width), std::trunc(y * size.height / f.size.height)};
}

void DocumentVC::takePhoto() {
    std::weak_ptr<View> weak = weak_from_this();
    // The flag is set on the main queue; captureOutput reads it atomically from the camera's
    // thread.
    platform::MainQueue::shared().async([weak] {
        if (auto self = std::static_pointer_cast<DocumentVC>(weak.lock())) self->manualcropPressed_ = true;
    });
}

void DocumentVC::actTryAgain() {
    std::weak_ptr<View> weak = weak_from_this();
    platform::MainQueue::shared().async([weak] {
        if (auto self = std::static_pointer_cast<DocumentVC>(weak.lock())) self->enterLive();
    });
}

void DocumentVC::cropAndUploadBtn() {
    if (finished_) return;  // the last page is delivered: a further approval adds nothing
    auto image = imageView.lock();
    if (!image || !image->image()) return;
    std::optional<double> minX, minY, maxX, maxY;
    // Uses each handle's top-left origin, not its centre.
    for (const auto& handle : image->cropView->point) {
        const auto origin = handle->frame().origin;
        auto p = getPointAccordingToResolution(origin.x, origin.y);
        // One unmappable handle aborts the approval: no page, and the screen stays in review.
        if (!p) return;
        // value_or seeds each bound with the first point, so the handles' order does not matter.
        minX = std::min(minX.value_or(p->x), p->x);
        minY = std::min(minY.value_or(p->y), p->y);
        maxX = std::max(maxX.value_or(p->x), p->x);
        maxY = std::max(maxY.value_or(p->y), p->y);
    }
    // No handles means no box.
    if (!minX) return;
    auto page = cropped(capturedImage_, Rect{*minX, *minY, *maxX - *minX, *maxY - *minY});
    if (!page) return;  // an empty box leaves no page: stay in review
    if (completion) completion(*page, true);
    // After the last page, finished_ blocks further approvals and drops frames still on their way
    // to review.
    if (currentPage == requieredPages) {
        finished_ = true;
        stopCamera();
        return;
    }
    ++currentPage;
    std::weak_ptr<View> weak = weak_from_this();
    // The return to live is queued on the main queue and skipped if the screen is gone.
    platform::MainQueue::shared().async([weak] {
        if (auto self = std::static_pointer_cast<DocumentVC>(weak.lock())) self->enterLive();
    });
}

void DocumentVC::captureOutput(platform::CaptureVideoDataOutput&, const platform::SampleBuffer& sampleBuffer) {
    // A cheap load first: frames without a press are ignored, and an invalid frame leaves the
    // press pending for the next one.
    if (!manualcropPressed_.load()) return;
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid()) {
        logLine("unable to get image from sample buffer");
        return;
    }
    // Clearing with exchange takes one frame per press even when presses pile up.
    if (!manualcropPressed_.exchange(false)) return;
    platform::Image frame;
    try {
        frame = platform::imageFromPixelBuffer(*sampleBuffer.imageBuffer);
    } catch (const std::exception&) {
        logLine("unable to get image from sample buffer");
        // A conversion failure re-arms the press so the next frame is tried.
        manualcropPressed_ = true;
        return;
    }
    std::weak_ptr<View> weak = weak_from_this();
    platform::MainQueue::shared().async([weak, frame = std::move(frame)] {
        auto self = std::static_pointer_cast<DocumentVC>(weak.lock());
        // A frame that arrives after the last page is dropped.
        if (!self || self->finished_) return;
        self->capturedImage_ = frame;
        self->enterReview();
    });
}

bool DocumentVC::isReviewing() const {
    auto area = cropImageArea.lock();
    return area && !area->isHidden();
}

void DocumentVC::enterLive() {
    // Live mode shows the camera and controls, hides the crop area, and clears the shown image.
    for (const auto& [v, hidden] : {std::pair{cameraView.lock(), false}, std::pair{bottomView.lock(), false},
                                    std::pair{cropImageArea.lock(), true}})
        if (v) v->setHidden(hidden);
    if (auto b = btnTryagain.lock()) b->setHidden(true);
    if (auto b = btnApprove.lock()) b->setHidden(true);
    if (auto image = imageView.lock()) image->setImage(std::nullopt);
}

void DocumentVC::enterReview() {
    // Review mode is the inverse of live mode, showing the captured frame in the image view.
    for (const auto& [v, hidden] : {std::pair{cameraView.lock(), true}, std::pair{bottomView.lock(), true},
                                    std::pair{cropImageArea.lock(), false}})
        if (v) v->setHidden(hidden);
    if (auto b = btnTryagain.lock()) b->setHidden(false);
    if (auto b = btnApprove.lock()) b->setHidden(false);
    if (auto image = imageView.lock()) image->setImage(capturedImage_);
}

// The box is in upright coordinates; a non-finite box gives nullopt, and each edge is clamped to
// the image and truncated, e.g. origin x −200 with width 1100 on a 1080-wide image gives columns 0
// to 900.
std::optional<platform::Image> cropped(const platform::Image& image, const Rect& box) {
    const platform::Image up = image.upright();
    if (!box.origin.isFinite() || !std::isfinite(box.size.width) || !std::isfinite(box.size.height))
        return std::nullopt;
    const double x0 = std::clamp(box.origin.x, 0.0, double(up.width()));
    const double y0 = std::clamp(box.origin.y, 0.0, double(up.height()));
    const double x1 = std::clamp(box.origin.x + box.size.width, 0.0, double(up.width()));
    const double y1 = std::clamp(box.origin.y + box.size.height, 0.0, double(up.height()));
    const int left = static_cast<int>(x0), top = static_cast<int>(y0);
    const int width = static_cast<int>(x1) - left, height = static_cast<int>(y1) - top;
    // A box that is empty after clamping gives no page.
    if (width <= 0 || height <= 0) return std::nullopt;
    // Four bytes per RGBA pixel; rows are copied one by one, because source rows lie up.width()*4
    // bytes apart.
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    const auto& src = up.data();
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels.data() + static_cast<std::size_t>(row) * width * 4,
                    src.data() + (static_cast<std::size_t>(top + row) * up.width() + left) * 4,
                    static_cast<std::size_t>(width) * 4);
    return platform::Image::fromRGBA(width, height, std::move(pixels));
}

}  // namespace kyrel
