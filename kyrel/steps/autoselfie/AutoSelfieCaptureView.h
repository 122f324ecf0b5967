#pragma once
// The automatic selfie screen: the front camera under a dimmed surround with a face oval. Every
// frame goes through the face detector; the screen says what to correct, counts down once the
// face is accepted, and takes the photo itself when the face is accepted, the scene is steady
// and the countdown shows 1 (or at once with a start value of 0; never with a negative one).
// After `timeout` seconds it offers a manual-capture button instead. It reports photos through
// one callback (image, manual) and knows nothing of uploads.
//
// The automatic selfie step and the bio-login step create it and call bind() once with their
// own attempt counter, settings, messages, timeout and countdown start value.
//
// Threads and lifetimes:
//  - bind(), set-up, timers, labels and the oval on the main thread;
//  - frames arrive on "camera_frame_processing_queue" and are analysed on the serial queue
//    "com.kyrel.facelandmarksQueue" (the detector, the verdicts, the steadiness check), with at
//    most one frame waiting there: a slow analysis skips to the newest frame;
//  - the automatic photo is reported on the main thread once the oval's 1 s success animation
//    ends, at most once per screen; each press of the manual button reports one photo on the
//    frame queue;
//  - a camera that will not run is reported through `cameraUnavailableHandler` (main thread),
//    a layout that does not load as `errorType` 10414 (on a later turn of the main queue);
//  - removal and destruction stop the camera, the timers and the analysis (waiting for the frame
//    in work only): no callback follows them.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kyrel/capture/BaseCameraView.h"
#include "kyrel/capture/ImageStabiltyCheck.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/capture/NewestFrameQueue.h"
#include "kyrel/capture/OvalOverlayView.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/dispatch/Timer.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/steps/autoselfie/AutoSelfieVocabulary.h"
#include "kyrel/steps/autoselfie/FaceDetector.h"

namespace kyrel {

class AutoSelfieCaptureView : public BaseCameraView, public platform::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    using Callback = std::function<void(const platform::Image& image, bool manual)>;

    /// Tests script the detector and the steadiness check's registration; by default dlib and
    /// the platform's registration run.
    explicit AutoSelfieCaptureView(const platform::Rect& frame = {}, std::shared_ptr<FaceDetector> detector = nullptr,
                                   ImageStabiltyCheck::Registration registration = nullptr);
    ~AutoSelfieCaptureView() override;

    // Outlets of the layout "AutoSelfieCaptureView".
    std::weak_ptr<platform::View> bottomOuterView;
    std::weak_ptr<platform::ImageView> kyrelLogo;
    std::weak_ptr<platform::View> captureOuterView;
    std::weak_ptr<platform::Button> captureButtonConfig;
    std::weak_ptr<platform::Label> descriptionLabel;

    const std::shared_ptr<platform::Label> lblCountDown = std::make_shared<platform::Label>();
    std::shared_ptr<OvalOverlayView> ovalView;

    /// The error type under which the screen reports that its layout does not load; the owner
    /// sets it before bind() (bio login: "biologin_error").
    std::string errorType{ErrorType::selfie};

    /// Binds the owner's values, sets the screen up and starts the camera (main thread). False
    /// when the layout does not load: reported as `errorType` 10414 (see loadScreenLayout), no
    /// camera, no timer; the screen is not to be shown.
    bool bind(int currentAttempt, const AutoSelfieSettings& screenConfig, const AutoSelfieMessages& infoMessages,
              int timeout, int countDownValue, Callback callback);

    /// The manual delay expired: the button shows and frames are no longer analysed.
    void selectorFunc();
    /// The manual button: the next frame is the photo.
    void btnManualCrop();
    /// One countdown tick (main thread).
    void countdown();

    void captureOutput(platform::CaptureVideoDataOutput& output, const platform::SampleBuffer& sample) override;
    void removeFromSuperview() override;

    // State, for tests and the owner's diagnostics.
    bool photoToken() const { return photoToken_.load(); }
    bool manualcropEnabled() const { return manualcropEnabled_.load(); }
    int countDownSeconds() const { return countDownSeconds_.load(); }
    const AutoSelfieSettings& screenConfig() const { return screenConfig_; }
    const std::shared_ptr<platform::DispatchQueue>& analysisQueue() const { return queue_; }

  protected:
    void beginSession() override;

  private:
    bool initialSetUp();
    void handle(const platform::SampleBuffer& sample, const std::optional<faceResult>& verdict,
                const std::optional<KyrelError>& error);
    std::string message(autoSelfieInfoState state) const;
    platform::Color color(autoSelfieConfigState key, double alpha = 1.0) const;
    void armCountdown();
    void resetCountdownLabel();

    std::shared_ptr<platform::View> root_;
    Callback completion_;
    std::optional<int> currentAttempt_;
    std::optional<int> timeoutMC_;
    AutoSelfieMessages infoMessages_ = defaultAutoSelfieMessages();
    AutoSelfieSettings screenConfig_{
        {autoSelfieConfigState::appBackgroundColor, "000000"},
        {autoSelfieConfigState::appFontColor, "000000"},
        {autoSelfieConfigState::primaryButtonBackgroundColor, "ffffff"},
        {autoSelfieConfigState::ovalBorderSuccessColor, "00ff00"},
        {autoSelfieConfigState::ovalBorderColor, "ffffff"},
    };
    const std::shared_ptr<FaceDetector> facedetector_;
    ImageStabiltyCheck imageStabilityCheck_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    const std::shared_ptr<NewestFrameQueue> analysis_;  // frames into queue_
    std::shared_ptr<platform::Timer> manualcropTimer_;
    std::shared_ptr<platform::Timer> countTimetimer_;  // main thread
    std::atomic<bool> photoToken_{false};
    std::atomic<bool> manualcropEnabled_{false};
    std::atomic<bool> manualcropPressed_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<int> countDownSeconds_{3};
    std::atomic<int> countDownValue_{3};
};

/// The decimal integer of a setting text; empty or non-numeric text counts as 0.
int decimalSetting(const std::string& text);

}  // namespace kyrel
