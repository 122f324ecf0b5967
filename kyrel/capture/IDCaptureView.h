#pragma once
// The ID capture screen: the camera screen the ID capture step hands the host for ONE side of
// an identity document. It shows the back camera over the whole screen, dims everything outside
// a document-shaped scan area with a hint icon (holder's photo or chip) inside, examines every
// frame (scene stability, document rectangle in the expected aspect band, sharpness; the
// hologram under the torch on the front of "TUR_ID_1" cards; the machine-readable zone on the
// side that carries it), offers a manual-capture button after the time-out, and delivers the
// side once: completion (image, captured automatically), then the on-device MRZ to the facade's
// `mrzInfoDelegate` where the side carries it. It then tears its camera down for good; the next
// side or a retry needs a new screen.
//
//     auto screen = IDCaptureView::make(platform::Screen::main().bounds());
//     screen->bind(version, attempt, stepId, videoRecording, hologramDetection, fileUrl,
//                  documentEntryId, timeoutSeconds, clientSideMrz,
//                  [](platform::Image image, bool isCropped) { ... });
//     host->addSubview(screen);            // ... and later screen->removeFromSuperview();
//
// Threads and lifetimes:
//  - make(), bind() and every public call: main thread (the main queue the host drives);
//  - frames arrive on the screen's serial queue "cameraProcess"; rectangle results, the delivery
//    and every error report come back on the main queue;
//  - the completion runs at most once, on the main queue, then `mrzInfo` (MRZ side only), also
//    on the main queue; a recorded side is delivered once its MP4 file is finished (without the
//    video when finishing fails);
//  - removeFromSuperview() (and the destructor) invalidates the timer, finishes a recording,
//    removes the notification observer and stops the camera: no frame callback starts after it
//    returns and nothing is delivered after it. Pending work holds the screen weakly.
//
// Errors (reported once per screen to the facade delegate's onError, on the main queue):
// camera access refused: "Permission" with 10406; no back camera or a camera that cannot be
// opened: "id_error" with 10410; a document version without a positive aspect ratio: "id_error"
// with 10411; the layout missing from the resource bundle (or no bundle found): "id_error" with
// 10414 and a warning line naming where the bundle was looked for; the hologram check asked for
// on a "TUR_ID_1" front without a model that loads: "id_error" with 10412 (the screen then
// takes no side, automatic or manual). Everything else (frames
// without pixels, an unknown document id, missing hint images) is a console line, never a crash.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/MrzModel.h"
#include "kyrel/model/StatusTypes.h"  // steps: the side, from the step number (0 front, 1 back)
#include "kyrel/platform/camera/CaptureSession.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/View.h"
#include "kyrel/platform/vision/RectangleDetector.h"

namespace kyrel {

namespace platform {
class CaptureDevice;
class CaptureVideoPreviewLayer;
class DispatchQueue;
class ObjectDetecting;
class ShapeLayer;
class TextRecognizer;
class Timer;
}  // namespace platform

class MRZDetection;
class RecordVideo;
class ImageStabiltyCheck;

/// The kind of ID document, by the code of the configured document entry.
enum class types { kimlik, ehliyet, pasaport, visa };
/// "ID", "DL", "PA", "VA".
std::string_view rawValue(types type);
std::optional<types> typesFromRawValue(std::string_view raw);

/// The ID capture module's message texts (public; the screen itself shows none of them).
enum class idCaptureInfoState {
    faceTooBig,
    faceTooSmall,
    faceIsOk,
    closedEyes,
    notInArea,
    wrongPose,
    phonePitch,
    turnedRight,
    turnedLeft,
    turnedUp,
    turnedDown,
    straightFace,
    next,
    completed,
    errorMessage,
    tryAgain,
    errorTitle,
    descriptionHeader,
};
std::string_view rawValue(idCaptureInfoState state);
std::optional<idCaptureInfoState> idCaptureInfoStateFromRawValue(std::string_view raw);

class IDCaptureView : public platform::View, public platform::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    /// The captured side (upright; turned a quarter for vertical cards) and whether it was
    /// captured automatically (false after the manual-capture button).
    using Completion = std::function<void(platform::Image image, bool isCropped)>;

    /// What the screen runs on; defaults are the real ones. Tests and hosts without the model
    /// or recogniser set them before bind().
    struct Dependencies {
        /// MRZ recogniser; nullptr: the shared on-device OCR-B recogniser.
        std::shared_ptr<platform::TextRecognizer> mrzRecognizer;
        /// Hologram model; nullptr: the bundle's `holo` model, loaded once at bind. Where the
        /// check applies and no model can be had, the screen takes no side and reports one
        /// "id_error" 10412.
        std::shared_ptr<platform::ObjectDetecting> hologramModel;
    };

    /// A new, unbound screen with `frame` (the ID capture step passes the main screen's bounds).
    static std::shared_ptr<IDCaptureView> make(const platform::Rect& frame);
    explicit IDCaptureView(const platform::Rect& frame);
    ~IDCaptureView() override;

    void setDependencies(Dependencies dependencies);

    /// Binds the screen (made with make(): the camera holds it weakly) to one side of one
    /// document version and sets it up: layout, scan area,
    /// dimming, hint icon, back camera with focus and zoom, capture session, manual-capture
    /// timer (`timeout` seconds). Once per screen. A version without a positive finite
    /// `aspectRatio` is refused: one "id_error" 10411, nothing runs; so is a screen whose layout
    /// does not load: one "id_error" 10414. Returns false when refused (or bound before): the
    /// screen is not to be shown. `fileURL` is where the
    /// session video goes when `videoRecording` is on. `docID` is the document entry's code
    /// ("ID", "DL", "PA", ...): "ID" reads the MRZ on step 1, "PA" on step 0, when
    /// `enableMRZReader` is on.
    bool bind(const DocumentVersion& documentVersion, std::int64_t currentAttempt, std::int64_t currentStep,
              bool videoRecording, bool hologramDetection, std::optional<std::filesystem::path> fileURL,
              std::string docID, std::int64_t timeout, bool enableMRZReader, Completion callback);

    /// Leaves the superview and tears everything down (see the file comment). Main thread.
    void removeFromSuperview() override;

    // ---- entry points (main thread) ----
    /// The manual-capture timer's target: offers the manual-capture button (and stays offered).
    void selectorFunc();
    /// The application resigns active: torch state and hologram evidence reset, the
    /// manual-capture countdown restarts (a button already offered stays).
    void appMovedToBackground();
    /// The manual-capture button: the next frame that reaches detection is cropped to the
    /// acceptance area and taken.
    void manualCrop();
    /// Makes the manual-capture button visible (nothing else).
    void startManualCrop();

    /// One camera frame (frame queue "cameraProcess").
    void captureOutput(platform::CaptureVideoDataOutput& output, const platform::SampleBuffer& sampleBuffer) override;

    // ---- geometry ----
    /// The scan area in `previewCameraView` coordinates (may flip the screen to vertical).
    platform::Rect getScanArea();
    /// The acceptance area of a frame of `frameWidth` × `frameHeight` pixels: the scan area
    /// mapped through the preview's aspect fill into frame pixels, origin at the LOWER left,
    /// clipped to the frame; nothing before the layout is measured or when it is empty. Any
    /// thread.
    std::optional<platform::ImageRect> getAcceptanceArea(int frameWidth, int frameHeight) const;

    // ---- hologram window (frame queue; exposed for tests) ----
    /// Adds one score; true when the mean of the five before it is at least 0.97.
    bool holoResult(float score);

    // ---- state (diagnostics and tests; main thread unless noted) ----
    std::weak_ptr<platform::View> btnCaptureOuterView;
    std::weak_ptr<platform::View> previewCameraView;
    std::weak_ptr<platform::Button> manualcropButton;
    std::weak_ptr<platform::ImageView> testImage;
    const std::shared_ptr<platform::View>& scanarena() const { return scanarena_; }
    const std::shared_ptr<platform::View>& cardAreaSubViews() const { return cardAreaSubViews_; }
    const std::shared_ptr<platform::ShapeLayer>& maskLayer() const { return maskLayer_; }
    double aspectRatio() const { return aspectRatio_.load(); }  ///< any thread
    bool isVertical() const { return isVertical_.load(); }      ///< any thread
    steps side() const { return side_; }
    std::optional<types> idCardType() const { return idCardType_; }
    std::int64_t currentStep() const { return currentStep_; }
    bool manualcropEnabled() const { return manualcropEnabled_.load(); }  ///< any thread
    bool photoTaked() const { return photoTaked_.load(); }                ///< any thread
    bool torchIsOn() const { return torchIsOn_.load(); }                  ///< any thread
    bool hologramDetected() const { return hologramDetected_.load(); }    ///< any thread
    /// True when the hologram gate is in force (on, "TUR_ID_1", front), with or without a model.
    bool hologramCheckActive() const;
    const std::shared_ptr<platform::Timer>& manualcropTimer() const { return manualcropTimer_; }
    const std::shared_ptr<platform::CaptureSession>& captureSession() const { return captureSession_; }
    const std::shared_ptr<platform::CaptureDevice>& cameraDevice() const { return cameraDevice_; }
    const std::shared_ptr<platform::DispatchQueue>& frameQueue() const { return frameQueue_; }
    /// The latest on-device MRZ read (any thread).
    std::optional<MrzModel> mrzModel() const;

  private:
    // set-up (main thread)
    bool idInit();
    bool initialSetup();
    void setUpScreenFor(const DocumentStepModel* step);
    void calculateAspectRatio();
    void startAutoCapture();
    void initScanArea();
    void initBackgroundLayer(const platform::Color& backgroundColor);
    void addAreas(platform::View& mainView, const platform::Rect& area);
    void showCameraFeed();
    void setCameraOutput();
    void startCamera();
    void setCameraInput();
    void scheduleManualCropTimer();
    void reportError(std::string_view type, KyrelError error);

    // frame queue
    void handleFrame(const platform::SampleBuffer& sampleBuffer);
    void runHologramCheck(const platform::PixelBuffer& frame);
    void runDetection(const platform::PixelBuffer& frame);
    void toggleFlash(bool on);
    void startRecording();
    bool isMrzSide() const;

    // any thread
    void checkimage(const platform::Image& image, int blurVariance, bool manual);
    void photoTaken(const platform::Image& image, bool cropped);
    void nextStep(platform::Image image, bool cropped);
    void deliver(platform::Image image, bool cropped);
    void tearDownCamera();

    // bound configuration: written by bind() before the camera starts, then read-only
    std::optional<DocumentVersion> documentVersion_;
    std::int64_t currentStep_ = 0;
    std::optional<std::int64_t> currentAttempt_;
    std::optional<std::int64_t> timeoutMC_;
    std::string docID_ = "ID";
    steps side_ = steps::front;
    std::optional<types> idCardType_;
    bool videoRecording_ = false;
    bool hologramDetection_ = false;
    bool enableMRZReader_ = false;
    std::optional<std::filesystem::path> fileUrl_;
    Completion completion_;
    Dependencies dependencies_;
    bool bound_ = false;

    // geometry: written on the main thread, read by the frame queue
    std::atomic<double> aspectRatio_{1.6};
    std::atomic<bool> isVertical_{false};
    mutable std::mutex geometryMutex_;
    std::optional<platform::Rect> scanArea_;     // in previewCameraView coordinates
    std::optional<platform::Size> previewSize_;  // previewCameraView's bounds

    // flags shared by the main queue and the frame queue
    std::atomic<bool> photoTaked_{false};
    std::atomic<bool> manualcropEnabled_{false};
    std::atomic<bool> manualcropPressed_{false};
    std::atomic<bool> torchIsOn_{false};
    std::atomic<bool> hologramDetected_{false};
    std::atomic<bool> isCropped_{true};
    std::atomic<bool> errorReported_{false};

    // views and camera (main thread)
    std::shared_ptr<platform::View> scanarena_ = std::make_shared<platform::View>();
    std::shared_ptr<platform::View> cardAreaSubViews_;
    std::shared_ptr<platform::ShapeLayer> maskLayer_;
    std::shared_ptr<platform::CaptureVideoPreviewLayer> previewLayer_;
    std::shared_ptr<platform::CaptureSession> captureSession_;
    std::shared_ptr<platform::CaptureVideoDataOutput> videoDataOutput_;
    std::shared_ptr<platform::CaptureDevice> cameraDevice_;
    std::shared_ptr<platform::DispatchQueue> frameQueue_;
    std::shared_ptr<platform::Timer> manualcropTimer_;
    std::uint64_t observerId_ = 0;
    bool observing_ = false;
    std::shared_ptr<RecordVideo> videoRecordFile_;  // under recordMutex_

    // frame queue only (the hologram window is reset there too)
    std::unique_ptr<ImageStabiltyCheck> imageStabilityCheck_;
    std::unique_ptr<MRZDetection> mrzDetector_;
    std::shared_ptr<platform::ObjectDetecting> hologramModel_;  // set at bind, then read-only
    std::vector<float> holoResults_;

    mutable std::mutex mrzMutex_;
    std::optional<MrzModel> mrzModel_;

    std::mutex recordMutex_;  // guards videoRecordFile_ (frame queue and delivery)
    std::atomic<bool> holoResetRequested_{false};
    std::atomic<bool> removed_{false};

    // Shared with the start block on the global queue: whichever of start and stop comes first
    // decides, so a removed screen never starts its camera.
    struct RunGate;
    std::shared_ptr<RunGate> runGate_;
    std::weak_ptr<platform::View> previewOuterView_;
};

}  // namespace kyrel
