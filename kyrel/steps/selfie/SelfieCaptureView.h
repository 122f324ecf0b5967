#pragma once
// The manual selfie screen: the live picture of the front or back camera under a dimmed layer
// with a clear face oval, a description text, the logo and a round capture button. One press
// takes one photo; the screen then stops its camera and hands the photo to its step through
// `completion`. Only Selfie::start() creates and binds it; the host presents and removes it.
//
// Threads and lifetimes:
//  - set-up, styling, the button and removal run on the main thread;
//  - the photo is taken from the newest camera frame and delivered on the global queue (the
//    photo thread): `completion` runs there, once per screen, after the camera stopped;
//  - a photo that cannot be decoded is dropped and the button works again;
//  - when the camera cannot run, `cameraUnavailableHandler` hears why, on the main thread;
//  - removal and destruction stop the camera in every state; no callback follows.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kyrel/base/Bytes.h"
#include "kyrel/capture/BaseCameraView.h"
#include "kyrel/capture/OvalOverlayView.h"
#include "kyrel/config/AppConfigModel.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"

namespace kyrel {

class SelfieCaptureView : public BaseCameraView, public platform::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    explicit SelfieCaptureView(const platform::Rect& frame = {});
    ~SelfieCaptureView() override;

    // Outlets of the layout "SelfieCaptureView".
    std::weak_ptr<platform::View> bottomOuterView;
    std::weak_ptr<platform::View> captureOuterView;
    std::weak_ptr<platform::Label> descriptionLabel;
    std::weak_ptr<platform::ImageView> kyrelLogo;
    std::weak_ptr<platform::Button> captureButtonConfig;

    /// Bound by the step before set-up.
    std::optional<DocumentVersion> documentVersion;
    int currentStep = 0;
    std::function<void(const platform::Image&)> completion;

    std::shared_ptr<OvalOverlayView> ovalView;

    /// Loads and styles the layout. False when the layout cannot be loaded: the host hears
    /// "selfie_error" 10414 (see loadScreenLayout), the screen stays empty, never starts its
    /// camera and is not handed out.
    bool initialSetUp();
    /// Checks camera access and starts the camera when allowed.
    void checkCameraPermission();
    /// The capture button's action: one photo while the camera runs.
    void captureButton();
    /// The photo's encoded data, on the photo thread (exposed for tests).
    void photoOutput(const std::optional<Bytes>& fileData);
    bool photoToken() const { return photoToken_.load(); }

    void captureOutput(platform::CaptureVideoDataOutput& output, const platform::SampleBuffer& sample) override;
    void removeFromSuperview() override;

  protected:
    void beginSession() override;

  private:
    std::shared_ptr<platform::View> root_;
    std::atomic<bool> photoToken_{false};
    std::atomic<bool> delivered_{false};
    mutable std::mutex frameMutex_;
    std::optional<platform::PixelBuffer> newestFrame_;
};

}  // namespace kyrel
