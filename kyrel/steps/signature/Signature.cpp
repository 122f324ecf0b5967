/*
 * Runs the signature step. start() checks the host's view area and confirm-button callback, clears
 * the store and numbering, finds the signature document version and binds a pad screen whose
 * completion feeds confirm(). Each confirm stores the signature flattened on white under the next
 * number, clears the canvas, reports the running count and finishes the step once stepId
 * signatures are taken. upload() sends every stored page and hands sendDocument a callback that
 * removes the pages it sent. The shared settings and the pad are guarded by mutex_.
 */
#include "kyrel/steps/signature/Signature.h"

#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/UploadRecords.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/steps/PageUpload.h"

namespace kyrel {

Signature& Kyrel::signature() { return Signature::sharedInstance(); }

Signature& Signature::sharedInstance() {
    static auto* instance = new Signature;
    return *instance;
}

// Counts what the store holds, not confirm presses, so a confirm whose encoding failed is not
// counted.
std::int64_t Signature::getCountofSignatures() const { return static_cast<std::int64_t>(imgSession_.count()); }

void Signature::setViewArea(const platform::Rect& viewArea) {
    std::lock_guard lock(mutex_);
    viewArea_ = viewArea;
}

void Signature::setConfirmButtonCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    enableConfirmButtonCallback_ = std::move(callback);
}

void Signature::setOnConfirmPressedCallback(std::function<void(const platform::Image&, std::int64_t)> callback) {
    std::lock_guard lock(mutex_);
    onConfirmPressedCallback_ = std::move(callback);
}

std::shared_ptr<SignatureVC> Signature::start(std::int64_t stepId,
                                              std::function<void(const platform::Image&)> completion) {
    // Both settings are copied under the lock and checked outside it; a missing area is reported
    // before a missing callback.
    std::optional<platform::Rect> area;
    std::function<void()> enable;
    {
        std::lock_guard lock(mutex_);
        area = viewArea_;
        enable = enableConfirmButtonCallback_;
    }
    if (!area) throw Errors::viewAreaMustGiven;
    if (!enable) throw Errors::enableCallbackMustSet;
    // Each start begins a new set of signatures: the store and the numbering go back to zero,
    // while the attempt counter keeps counting across starts.
    imgSession_.reset();
    std::int64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        currentSignatureNumber_ = 0;
        attempt = currentAttempt_;
    }
    auto match = AppConfigStore::shared().findDocumentVersion(kSignatureDocumentCode);
    if (!match) {
        // A configuration without the signature version retires the earlier pad: capture and
        // clear then do nothing, as with a pad that was never set up.
        if (AppConfigStore::shared().appConfiguration()) {
            std::lock_guard lock(mutex_);
            signatureView_.reset();
        }
        return nullptr;
    }
    auto screen = std::make_shared<SignatureVC>(platform::Screen::main().bounds());
    screen->confirmCB = enable;
    // The screen holds the step's callback; the step is a never-destroyed singleton.
    screen->completion = [this, stepId, completion = std::move(completion)](const platform::Image& image, bool) {
        confirm(image, stepId, completion);
    };
    // A pad that fails to bind is not kept, so capture() and clear() then find nothing.
    const bool built = screen->bind(match->version, attempt, *area);
    std::lock_guard lock(mutex_);
    signatureView_ = built ? screen : nullptr;
    return built ? screen : nullptr;
}

void Signature::confirm(const platform::Image& image, std::int64_t stepId,
                        const std::function<void(const platform::Image&)>& completion) {
    std::int64_t number = 0;
    std::shared_ptr<SignatureVC> screen;
    std::function<void(const platform::Image&, std::int64_t)> onConfirm;
    {
        std::lock_guard lock(mutex_);
        number = currentSignatureNumber_++;
        screen = signatureView_;
        onConfirm = onConfirmPressedCallback_;
    }
    // A failed encoding stores nothing; the number is used up all the same, and the upload sends
    // what is stored in key order, so the gap loses nothing.
    imgSession_.save(onWhite(fixedOrientation(image)), static_cast<int>(number));
    if (screen)
        if (auto canvas = screen->signCanvas.lock()) canvas->clear();
    if (onConfirm) onConfirm(image, number + 1);
    // With stepId 3, confirms numbered 0, 1 and 2 report counts 1, 2 and 3, and only the third one
    // calls completion; every later confirm calls it again. With stepId 1 or less, the first
    // confirm already does.
    if (number + 1 >= stepId && completion) completion(image);
}

void Signature::capture() {
    std::shared_ptr<SignatureVC> screen;
    {
        std::lock_guard lock(mutex_);
        screen = signatureView_;
    }
    // Capture snapshots the pad and passes it through the same completion as a confirm press, so
    // it stores and counts one signature.
    if (!screen || !screen->completion) return;
    auto callback = screen->completion;
    callback(screen->snapshot(), false);
}

void Signature::clear() {
    std::shared_ptr<SignatureVC> screen;
    {
        std::lock_guard lock(mutex_);
        screen = signatureView_;
    }
    if (screen)
        if (auto canvas = screen->signCanvas.lock()) canvas->clear();
}

void Signature::upload(const std::optional<platform::CLLocation>& location, std::function<void(std::optional<bool>)> completion) {
    auto pages = imgSession_.imageObj();
    DocUploadRequestModel request;
    request.type = type_;
    request.deviceData = currentDeviceInfo();
    request.uploadSource = ClientUtility::shared().uploadSource();
    request.location = userLocation(location);
    request.files = pageDataUrls(pages);
    request.cropped = false;
    request.rotated = true;
    if (!pages.empty()) {
        // The attempt counts uploads that go out; a refused call sends nothing.
        std::lock_guard lock(mutex_);
        // Pre-increment: the first upload with pages sends attempt "1"; an upload without pages
        // leaves the attempt unset.
        request.attempt = std::to_string(++currentAttempt_);
    }
    auto service = service_.get();
    sendDocument(
        *service, std::move(request), "signature_error",
        [this, pages] { removeSentPages(imgSession_, pages); },
        [completion = std::move(completion)](std::optional<bool> ok, std::optional<Strings>) { completion(ok); });
}

void Signature::resetForTesting() {
    std::lock_guard lock(mutex_);
    currentAttempt_ = 0;
    imgSession_.reset();
    currentSignatureNumber_ = 0;
    enableConfirmButtonCallback_ = nullptr;
    onConfirmPressedCallback_ = nullptr;
    signatureView_.reset();
    viewArea_.reset();
    service_.renew();
}

platform::Image onWhite(const platform::Image& image) {
    // An empty image is returned unchanged.
    if (image.empty()) return image;
    Bytes pixels = image.data();
    // Composites each RGBA pixel over white with rounding, out = (c·a + 255·(255−a) + 127) / 255.
    // For example, c = 0 and a = 128 gives 32512 / 255 = 127, and a = 255 leaves c unchanged.
    // Alpha is then set to opaque, and any bytes left after the last full group of four stay
    // untouched.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        pixels[i + 3] = 255;
    }
    return platform::Image::fromRGBA(image.width(), image.height(), std::move(pixels), image.orientation(),
                                     image.scale());
}

}  // namespace kyrel
