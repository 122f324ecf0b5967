/*
 * Implements the manual selfie screen. initialSetUp() binds and styles the layout,
 * checkCameraPermission() picks the camera side and starts it, and beginSession() lays the face
 * oval over the preview. captureOutput() keeps the newest frame, and captureButton() encodes that
 * frame as JPEG on the global queue for photoOutput(), which mirrors it, stops the camera and
 * calls `completion`. Two atomics order a press: photoToken_ admits one photo in flight and
 * delivered_ admits one delivery per screen.
 */
#include "kyrel/steps/selfie/SelfieCaptureView.h"

#include "kyrel/base/Log.h"
#include "kyrel/capture/CaptureScreen.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/config/ConfigReaders.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/steps/selfie/FaceStep.h"

namespace kyrel {

using namespace platform;

SelfieCaptureView::SelfieCaptureView(const Rect& frame) : BaseCameraView(frame) {}

SelfieCaptureView::~SelfieCaptureView() {
    stopCamera();
    logLine("Remove from memory: Selfie view reclaiming");
}

bool SelfieCaptureView::initialSetUp() {
    LayoutBinding binding;
    binding.outlet("bottomOuterView", bottomOuterView);
    binding.outlet("captureOuterView", captureOuterView);
    binding.outlet("descriptionLabel", descriptionLabel);
    binding.outlet("kyrelLogo", kyrelLogo);
    binding.outlet("captureButtonConfig", captureButtonConfig);
    bindScreenAction(binding, "captureButton", *this, &SelfieCaptureView::captureButton);
    auto root = loadScreenLayout(*this, "SelfieCaptureView", binding, ErrorType::selfie);
    if (!root) return false;
    root_ = root;
    view = root_;
    cameraUIView = root_;
    // The screen registers itself as the frame delegate; shared_from_this needs the screen to be
    // owned by a shared_ptr already, as Selfie::start() makes it.
    videoOutputBufferDelegate =
        std::static_pointer_cast<SelfieCaptureView>(shared_from_this());

    auto config = AppConfigStore::shared().appConfiguration();
    const Color fontColor = configread::selfieFont(config.get());
    const Color buttonColor = configread::primaryButtonBackground(config.get());
    if (auto logo = kyrelLogo.lock()) {
        logo->setHidden(configread::hideLogo(config.get()));
        logo->setTintColor(fontColor);
    }
    if (auto label = descriptionLabel.lock()) {
        label->setTextColor(fontColor);
        // currentStep picks the page texts; an absent version is passed as null, and without texts
        // or a capture description the label is set to an empty string.
        const DocumentStepModel* texts =
            configread::pageTexts(documentVersion ? &*documentVersion : nullptr, static_cast<std::size_t>(currentStep));
        label->setText(texts && texts->captureDescription ? *texts->captureDescription : std::string());
    }
    styleCaptureButton(captureButtonConfig.lock(), captureOuterView.lock(), buttonColor);
    return true;
}

void SelfieCaptureView::checkCameraPermission() {
    // A false answer from the configuration selects the back camera.
    cameraFacing = configread::usesFrontCamera(documentVersion ? &*documentVersion : nullptr)
                       ? CaptureDevicePosition::front
                       : CaptureDevicePosition::back;
    checkCameraPermissionAndStartCamera();
}

void SelfieCaptureView::beginSession() {
    BaseCameraView::beginSession();
    // No oval is added when the layout never loaded or the session has no input, as with a missing
    // camera.
    if (!root_ || session()->inputs().empty()) return;
    auto config = AppConfigStore::shared().appConfiguration();
    ovalView = std::make_shared<OvalOverlayView>(configread::selfieOverlay(config.get()), Color::white(), 0,
                                                 Screen::main().bounds());
    root_->addSubview(ovalView);
    root_->bringSubviewToFront(*ovalView);
    if (auto bottom = bottomOuterView.lock()) root_->bringSubviewToFront(*bottom);
    if (auto label = descriptionLabel.lock()) root_->bringSubviewToFront(*label);
}

void SelfieCaptureView::captureOutput(CaptureVideoDataOutput&, const SampleBuffer& sample) {
    if (!sample.imageBuffer) return;
    // The lock pairs with captureButton()'s copy; only the newest buffer is kept, and each new one
    // replaces the last.
    std::lock_guard lock(frameMutex_);
    newestFrame_ = sample.imageBuffer;
}

void SelfieCaptureView::captureButton() {
    // A cheap first check before copying the frame; the exchange below decides between presses
    // that race past it.
    if (!session()->isRunning() || photoToken_.load()) return;
    std::optional<PixelBuffer> frame;
    {
        std::lock_guard lock(frameMutex_);
        frame = newestFrame_;
    }
    // No frame yet is no picture to take: the button stays usable.
    if (!frame) return;
    // exchange sets the token atomically, so of two presses only the first sees false and goes on;
    // after a good photo the token stays set, so later presses do nothing.
    if (photoToken_.exchange(true)) return;
    // The weak reference lets the screen be destroyed while encoding runs; the task then drops the
    // photo.
    std::weak_ptr<View> weakSelf = weak_from_this();
    DispatchQueue::global().async([weakSelf, frame = std::move(*frame)] {
        auto self = std::static_pointer_cast<SelfieCaptureView>(weakSelf.lock());
        if (!self) return;
        self->photoOutput(imageFromPixelBuffer(frame).jpegData(1.0));
    });
}

void SelfieCaptureView::photoOutput(const std::optional<Bytes>& fileData) {
    std::optional<Image> image;
    if (fileData) image = Image::decode(*fileData);
    if (!image || image->empty()) {
        // A photo that cannot be read is no reason to leave the user without a button.
        logLine("Selfie photo could not be read");
        photoToken_.store(false);
        return;
    }
    // The first readable photo wins; any later one is dropped even if the token was cleared in
    // between.
    if (delivered_.exchange(true)) return;
    // The frame is made upright first and only then marked as mirrored, so the pixels stay the
    // camera's own view while the delivered picture shows the mirror.
    Image picture = horizontallyFlippedOrientation(fixedOrientation(*image));
    stopCamera();
    if (completion) completion(picture);
}

void SelfieCaptureView::removeFromSuperview() {
    BaseCameraView::removeFromSuperview();
    logLine("Remove from superview:  Selfie view Removed from superview");
}

}  // namespace kyrel
