/*
 * Runs one document side's camera screen: it shows a scan frame over the back camera, takes a
 * single photo of the side and hands it to the host. bind() checks the document version and sets
 * up the MRZ reader, then idInit() loads the layout, draws the scan area and mask, loads the
 * hologram model where needed, starts the manual-capture timer and asks for camera access. Frames
 * arrive on a private queue in handleFrame(). That method feeds the video recorder, holds frames
 * at the hologram gate and the optional MRZ read, and then calls runDetection(). runDetection()
 * crops either by manual press or by rectangle detection after the scene is stable. checkimage()
 * and photoTaken() accept exactly one photo. nextStep() finishes the video and stops the camera,
 * and deliver() calls the completion on the main queue. Main-thread and frame-queue state is
 * shared through atomics and through geometryMutex_, recordMutex_, mrzMutex_ and the run gate.
 */
#include "kyrel/capture/IDCaptureView.h"

#include <array>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "kyrel/base/Log.h"
#include "kyrel/capture/CaptureScreen.h"
#include "kyrel/capture/ImageCheck.h"
#include "kyrel/capture/ImageStabiltyCheck.h"
#include "kyrel/capture/RecordVideo.h"
#include "kyrel/capture/RectangleDetection.h"
#include "kyrel/capture/holo.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/config/ConfigReaders.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/mrz/MRZDetection.h"
#include "kyrel/platform/camera/CaptureDevice.h"
#include "kyrel/platform/camera/CaptureVideoPreviewLayer.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/dispatch/Timer.h"
#include "kyrel/platform/media/ImageCv.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/platform/vision/MrzTextRecognizer.h"
#include "kyrel/platform/vision/ObjectDetector.h"

namespace kyrel {

using namespace platform;

namespace {

// Each document type and its raw text. rawValue and typesFromRawValue search it linearly in both
// directions.
constexpr std::array<std::pair<types, std::string_view>, 4> kTypes = {{
    {types::kimlik, "ID"},
    {types::ehliyet, "DL"},
    {types::pasaport, "PA"},
    {types::visa, "VA"},
}};

// The text for each info state. Lookups go through rawOf and valueOf, so a state missing here
// yields an empty view.
constexpr std::array<std::pair<idCaptureInfoState, std::string_view>, 18> kInfoStates = {{
    {idCaptureInfoState::faceTooBig, "Yüzün çok yakın"},
    {idCaptureInfoState::faceTooSmall, "Yüzün çok uzak"},
    {idCaptureInfoState::faceIsOk, "Yuz duzgun"},
    {idCaptureInfoState::closedEyes, "Gözlerin kapalı"},
    {idCaptureInfoState::notInArea, "İstenen içinde değil"},
    {idCaptureInfoState::wrongPose, "Doğru hareket değil"},
    {idCaptureInfoState::phonePitch, "Telefonu dik tutunuz"},
    {idCaptureInfoState::turnedRight, "\u2192"},
    {idCaptureInfoState::turnedLeft, "\u2190"},
    {idCaptureInfoState::turnedUp, "\u2191"},
    {idCaptureInfoState::turnedDown, "\u2193"},
    {idCaptureInfoState::straightFace, "straightFace"},
    {idCaptureInfoState::next, "Sonraki"},
    {idCaptureInfoState::completed, "İşlem tamam"},
    {idCaptureInfoState::errorMessage, "Lütfen adımları dairenin içinden çıkmadan gerçekleştirin"},
    {idCaptureInfoState::tryAgain, "Tekrar Dene"},
    {idCaptureInfoState::errorTitle, "Başarısız"},
    {idCaptureInfoState::descriptionHeader, "descriptionHeader"},
}};

// Returns the text of the first entry for `value`, or an empty view when the table has none.
template <class E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, raw] : table) {
        if (e == value) return raw;
    }
    return {};
}

// Returns the first enum whose text equals `raw`. If two entries shared a text, the earlier one
// would always win.
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [e, text] : table) {
        if (text == raw) return e;
    }
    return std::nullopt;
}

// The back cameras looked for, in this order (the best optics first).
const std::vector<CaptureDeviceType> kBackCameraTypes = {
    CaptureDeviceType::builtInTripleCamera,    CaptureDeviceType::builtInDualCamera,
    CaptureDeviceType::builtInWideAngleCamera, CaptureDeviceType::builtInTelephotoCamera,
    CaptureDeviceType::builtInTrueDepthCamera, CaptureDeviceType::builtInDualWideCamera,
    CaptureDeviceType::builtInUltraWideCamera,
};

// Matched as a substring of the version's type, not as an equal string.
constexpr std::string_view kHologramDocumentType = "TUR_ID_1";
// Applied on both sides of the expected ratio, both for the rectangle detector's band and for the
// ratio check in checkimage.
constexpr double kAspectTolerance = 0.03;
// Passed to ImageCheck::blurCheck for automatically detected crops. Manual crops pass
// kManualBlurVariance instead.
constexpr int kAutomaticBlurVariance = 3;
constexpr int kManualBlurVariance = 0;
// Pixels trimmed from each edge of an accepted crop before its ratio is measured.
constexpr int kMargin = 5;
// The hologram gate averages this many stored scores and opens when the mean reaches
// kHologramThreshold.
constexpr std::size_t kHologramWindow = 5;
constexpr float kHologramThreshold = 0.97f;
// Pi over two radians. Used to rotate the hint icon and vertical photos.
constexpr double kQuarterTurn = 1.5707963267948966;

// Default stream formatting, six significant digits. For example, 85.5 prints as "85.5" and
// 174.3189 as "174.319".
std::string shortest(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

/// The rectangle of `image` (stored pixels, orientation up) as a new image; nullopt when it is
/// empty or outside.
std::optional<Image> cropImage(const Image& image, int x, int y, int width, int height) {
    // Rejects empty or out-of-bounds rectangles. For example, an 8×6 image trimmed by 5 on each
    // side asks for width -2, so it gets nullopt and checkimage keeps the untrimmed image.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > image.width() || y + height > image.height()) {
        return std::nullopt;
    }
    const cv::Mat rgba = toMat(image.upright());
    // clone() gives the result its own pixels, since the submatrix would otherwise still refer to
    // `rgba`, which dies on return.
    return fromMat(rgba(cv::Rect(x, y, width, height)).clone());
}

}  // namespace

std::string_view rawValue(types type) {
    return rawOf(kTypes, type);
}
std::optional<types> typesFromRawValue(std::string_view raw) {
    return valueOf(kTypes, raw);
}
std::string_view rawValue(idCaptureInfoState state) {
    return rawOf(kInfoStates, state);
}
std::optional<idCaptureInfoState> idCaptureInfoStateFromRawValue(std::string_view raw) {
    return valueOf(kInfoStates, raw);
}

// Shared by the view and the camera start block. The stop flag and startRunning() share one mutex,
// so a start queued before tearDownCamera() can never run after it.
struct IDCaptureView::RunGate {
    std::mutex mutex;
    bool stopped = false;
};

// Always owned by a shared_ptr, because the view hands weak_from_this and shared_from_this to
// timers, observers and the camera output.
std::shared_ptr<IDCaptureView> IDCaptureView::make(const Rect& frame) {
    return std::make_shared<IDCaptureView>(frame);
}

IDCaptureView::IDCaptureView(const Rect& frame)
    : View(frame),
      imageStabilityCheck_(std::make_unique<ImageStabiltyCheck>()),
      runGate_(std::make_shared<RunGate>()) {}

// Marks the view removed first, so blocks still queued bail out. The camera is torn down only if
// bind() ran, since no session exists before that.
IDCaptureView::~IDCaptureView() {
    removed_ = true;
    if (observing_) NotificationCenter::defaultCenter().removeObserver(observerId_);
    if (manualcropTimer_) manualcropTimer_->invalidate();
    {
        std::lock_guard lock(recordMutex_);
        if (videoRecordFile_) videoRecordFile_->stopRecording();
    }
    if (bound_) {
        tearDownCamera();
        logLine("Remove from memory: ID Capture view reclaiming");
    }
}

void IDCaptureView::setDependencies(Dependencies dependencies) {
    dependencies_ = std::move(dependencies);
}

// ---- binding and set-up ----

bool IDCaptureView::bind(const DocumentVersion& documentVersion, std::int64_t currentAttempt,
                         std::int64_t currentStep, bool videoRecording, bool hologramDetection,
                         std::optional<std::filesystem::path> fileURL, std::string docID, std::int64_t timeout,
                         bool enableMRZReader, Completion callback) {
    checkThread("IDCaptureView::bind");
    // A screen binds once. A second call changes nothing and returns false.
    if (bound_) {
        logLine("IDCaptureView: bound already; a new side needs a new screen");
        return false;
    }
    // Set before validation, so even a failed bind cannot be retried on this screen and the
    // destructor still tears down.
    bound_ = true;
    documentVersion_ = documentVersion;
    currentAttempt_ = currentAttempt;
    currentStep_ = currentStep;
    videoRecording_ = videoRecording;
    hologramDetection_ = hologramDetection;
    fileUrl_ = std::move(fileURL);
    docID_ = std::move(docID);
    timeoutMC_ = timeout;
    enableMRZReader_ = enableMRZReader;
    completion_ = std::move(callback);

    // Without a usable ratio the scan area has no shape and no side could ever be taken.
    const auto& ratio = documentVersion.aspectRatio;
    // Rejects a missing, NaN, infinite, zero or negative ratio.
    if (!ratio || !std::isfinite(*ratio) || *ratio <= 0) {
        logLine("IDCaptureView: the document version has no positive aspect ratio");
        reportError(ErrorType::id, KyrelErrorFactory::idCaptureSetupFailed("the document version has no aspect ratio"));
        return false;
    }

    // One reader per screen, so its reads add up across frames (the recogniser gives only the
    // zone's lines, never the seven a single frame would need); the process-wide accumulator
    // starts empty so no earlier document's zone can reach this side.
    MRZDetection::reset();
    // An injected recognizer takes precedence; otherwise the process-wide one is used.
    mrzDetector_ = std::make_unique<MRZDetection>(dependencies_.mrzRecognizer ? dependencies_.mrzRecognizer
                                                                              : sharedMrzTextRecognizer());
    return idInit();
}

bool IDCaptureView::idInit() {
    // A fresh window, so hologram scores from an earlier binding cannot count here.
    holoResults_.clear();
    hologramDetected_ = false;

    std::weak_ptr<View> weak = weak_from_this();
    // The resign-active handler holds only a weak reference and always runs appMovedToBackground
    // on the main queue, hopping there when called elsewhere.
    observerId_ = NotificationCenter::defaultCenter().addObserver(
        NotificationCenter::kWillResignActive, weak, [weak](const Notification&) {
            auto block = [weak] {
                if (auto self = std::static_pointer_cast<IDCaptureView>(weak.lock())) self->appMovedToBackground();
            };
            if (MainQueue::shared().isCurrent()) {
                block();
            } else {
                MainQueue::shared().async(block);
            }
        });
    observing_ = true;

    // A layout failure ends set-up here, before any camera or timer exists.
    if (!initialSetup()) return false;

    // The step stays null when currentStep_ is outside the version's step list or the list is
    // absent.
    const DocumentStepModel* step = nullptr;
    if (documentVersion_->steps && currentStep_ >= 0 &&
        currentStep_ < static_cast<std::int64_t>(documentVersion_->steps->size())) {
        step = &(*documentVersion_->steps)[static_cast<std::size_t>(currentStep_)];
    }
    setUpScreenFor(step);
    logLine("IDCaptureView document type: " + documentVersion_->type.value_or("none"));

    // The hologram model loads once per screen, and only where its gate can open. Without it
    // the gate never opens: the host asked for the check, so no side is taken unchecked, and
    // the host hears why once.
    if (hologramCheckActive()) {
        // An injected model takes precedence. Otherwise the bundle is tried, and `why` keeps its
        // default text when the bundle has no model URL at all.
        hologramModel_ = dependencies_.hologramModel;
        std::string why = "no hologram model in the resource bundle";
        if (!hologramModel_) {
            if (auto url = holo::urlOfModelInThisBundle()) {
                std::string error;
                hologramModel_ = holo::load(*url, error);
                if (!hologramModel_) why = error;
            }
        }
        if (!hologramModel_) {
            logLine("hologram check unavailable: " + why);
            reportError(ErrorType::id, KyrelErrorFactory::hologramCheckUnavailable(why));
        }
    }

    photoTaked_ = false;
    const Rect screen = Screen::main().bounds();
    if (auto preview = previewCameraView.lock()) preview->setFrame(screen);
    showCameraFeed();

    // The reciprocal of the version's ratio. For example, 0.63 becomes about 1.587 and stays. A
    // version ratio of 1.587 becomes 0.63, which calculateAspectRatio flips back to 1.587 with
    // isVertical_ set. Either way the stored ratio ends at least 1.
    aspectRatio_ = static_cast<double>(1.0f / *documentVersion_->aspectRatio);
    calculateAspectRatio();
    logLine("IDCaptureView attempt: " + std::to_string(currentAttempt_.value_or(0)));
    startAutoCapture();

    // With the hologram gate active, the countdown starts only once runHologramCheck confirms a
    // hologram.
    if (!hologramCheckActive()) scheduleManualCropTimer();

    switch (CaptureDevice::authorizationStatus()) {
        case AuthorizationStatus::authorized: startCamera(); break;
        case AuthorizationStatus::notDetermined:
            // The answer may come on any thread. The block re-checks, on the main queue, that the
            // view still exists and was not removed before starting the camera.
            CaptureDevice::requestAccess([weak](bool granted) {
                MainQueue::shared().async([weak, granted] {
                    auto self = std::static_pointer_cast<IDCaptureView>(weak.lock());
                    if (!self || self->removed_) return;
                    if (granted) {
                        self->startCamera();
                    } else {
                        logLine("camera access refused");
                        self->reportError(ErrorType::permission, KyrelErrorFactory::cameraPermission());
                    }
                });
            });
            break;
        case AuthorizationStatus::denied:
        case AuthorizationStatus::restricted:
            logLine("camera access denied");
            reportError(ErrorType::permission, KyrelErrorFactory::cameraPermission());
            break;
    }
    return true;
}

bool IDCaptureView::initialSetup() {
    LayoutBinding binding;
    binding.outlet("btnCaptureOuterView", btnCaptureOuterView);
    binding.outlet("previewOuterView", previewOuterView_);
    binding.outlet("previewCameraView", previewCameraView);
    binding.outlet("manualcropButton", manualcropButton);
    binding.outlet("testImage", testImage);
    bindScreenAction(binding, "manualCrop", *this, &IDCaptureView::manualCrop);
    if (!loadScreenLayout(*this, "IDCaptureView", binding, ErrorType::id)) {
        errorReported_ = true;  // the loader told the host; nothing else is reported
        return false;
    }

    const auto config = AppConfigStore::shared().appConfiguration();
    styleCaptureButton(manualcropButton.lock(), btnCaptureOuterView.lock(),
                       configread::primaryButtonBackground(config.get()), configread::primaryButtonText(config.get()));
    if (auto logo = testImage.lock()) logo->setHidden(configread::hideLogo(config.get()));
    currentAttempt_ = 0;
    return true;
}

// Step 0 means front and step 1 means back; any other step leaves side_ as it was. Only "ID", "DL"
// and "PA" set a card type, so other ids such as "VA" get no hint icon.
void IDCaptureView::setUpScreenFor(const DocumentStepModel*) {
    if (currentStep_ == 0) side_ = steps::front;
    if (currentStep_ == 1) side_ = steps::back;
    if (docID_ == "ID") {
        idCardType_ = types::kimlik;
    } else if (docID_ == "DL") {
        idCardType_ = types::ehliyet;
    } else if (docID_ == "PA") {
        idCardType_ = types::pasaport;
    } else {
        logLine("IDCaptureView: no hint icon for this document id");
    }
}

// Width is the preview width less 80, and height is width times the ratio. A ratio below 1 is
// flipped for good, and isVertical_ is set as a side effect. For example, a 390-wide preview at
// 1.587 gives 310 by about 492. The rectangle is centred horizontally and sits 30 points below the
// vertical centre.
Rect IDCaptureView::getScanArea() {
    const Rect screen = Screen::main().bounds();
    auto preview = previewCameraView.lock();
    const double width = (preview ? preview->frame().width() : screen.width()) - 80;
    double height = width * aspectRatio_;
    if (height < width) {
        isVertical_ = true;
        aspectRatio_ = 1 / aspectRatio_;
        height = width * aspectRatio_;
    }
    const double x = screen.x() + screen.width() / 2 - width * 0.5;
    const double y = screen.y() + screen.height() / 2 - (height - 60) * 0.5;
    return Rect(x, y, width, height);
}

// The same flip test as getScanArea. width·r < width holds exactly when r < 1, for a positive
// width.
void IDCaptureView::calculateAspectRatio() {
    auto preview = previewCameraView.lock();
    const double width = (preview ? preview->frame().width() : Screen::main().bounds().width()) - 80;
    if (width * aspectRatio_ < width) {
        isVertical_ = true;
        aspectRatio_ = 1 / aspectRatio_;
    }
}

void IDCaptureView::startAutoCapture() {
    initScanArea();
    const auto config = AppConfigUtility::shared().appConfiguration();
    std::string background = "#000000";
    if (config && config->generalconfigs && config->generalconfigs->appBackground) {
        background = *config->generalconfigs->appBackground;
    }
    // Black is the fallback when the configuration has no app background.
    initBackgroundLayer(Color::fromHexString(background, 0.5));

    // Unknown types and visas get no hint icon, and neither does a vertical "ID" card.
    if (!idCardType_ || *idCardType_ == types::visa) return;
    std::optional<Rect> icon;
    switch (*idCardType_) {
        case types::kimlik:
            if (isVertical_) break;
            icon = side_ == steps::front ? Rect(50, 30, 145, 115)
                                         : Rect(getScanArea().width() * 0.5 - 15, 50, 80, 80);
            break;
        case types::ehliyet: icon = side_ == steps::front ? Rect(50, 30, 145, 115) : Rect(68, 48, 60, 60); break;
        case types::pasaport: icon = Rect(120, 10, 150, 140); break;
        case types::visa: break;
    }
    // The icon rectangle is in scan-area coordinates, since it is added to scanarena_.
    if (icon) addAreas(*scanarena_, *icon);
}

// The area and preview size are stored under geometryMutex_ because getAcceptanceArea reads them
// on the frame queue.
void IDCaptureView::initScanArea() {
    const Rect area = getScanArea();
    scanarena_ = std::make_shared<View>(area);
    scanarena_->setBackgroundColor(Color::clear());
    scanarena_->setClipsToBounds(true);
    scanarena_->layer().setCornerRadius(5);
    scanarena_->layer().setBorderWidth(3);
    scanarena_->layer().setBorderColor(Color::white());
    auto preview = previewCameraView.lock();
    {
        std::lock_guard lock(geometryMutex_);
        scanArea_ = area;
        previewSize_ = preview ? preview->bounds().size : Screen::main().bounds().size;
    }
    if (preview) preview->addSubview(scanarena_);
}

void IDCaptureView::initBackgroundLayer(const Color& backgroundColor) {
    auto preview = previewCameraView.lock();
    if (!preview) return;
    // The even-odd rule on the two nested rectangles leaves the scan area clear and tints only the
    // rest of the preview.
    BezierPath path = BezierPath::rect(getScanArea());
    path.append(BezierPath::rect(preview->bounds()));
    maskLayer_ = std::make_shared<ShapeLayer>();
    maskLayer_->setFrame(preview->bounds());
    maskLayer_->setFillColor(backgroundColor);
    maskLayer_->setPath(path);
    maskLayer_->setFillRule(FillRule::evenOdd);
    preview->layer().insertSublayerAbove(maskLayer_, previewLayer_.get());
}

void IDCaptureView::addAreas(View& mainView, const Rect& area) {
    // Only one hint view at a time: a previous one is removed first.
    if (cardAreaSubViews_) cardAreaSubViews_->removeFromSuperview();
    cardAreaSubViews_ = std::make_shared<View>(area);
    cardAreaSubViews_->setBackgroundColor(Color::clear());
    cardAreaSubViews_->setClipsToBounds(true);
    const char* name = side_ == steps::back ? "chip2" : "ID_photo";
    auto icon = std::make_shared<ImageView>(ImageView::imageNamed(name));
    // A missing image only logs a warning. The empty view is still added.
    if (!icon->image()) logLine(LogLineLevel::warning, std::string("IDCaptureView: hint image missing: ") + name);
    icon->setTransform(AffineTransform::rotation(kQuarterTurn));
    icon->setFrame(cardAreaSubViews_->bounds());
    icon->setTintColor(Color::white());
    cardAreaSubViews_->addSubview(icon);
    mainView.addSubview(cardAreaSubViews_);
}

void IDCaptureView::showCameraFeed() {
    setCameraOutput();
    // setCameraOutput runs first because it creates the session this layer shows.
    previewLayer_ = CaptureVideoPreviewLayer::make(captureSession_);
    previewLayer_->setVideoGravity(VideoGravity::resizeAspectFill);
    if (auto preview = previewCameraView.lock()) {
        // Index 0 keeps the camera picture under the mask and every other layer of the preview
        // view.
        preview->layer().insertSublayer(previewLayer_, 0);
        previewLayer_->setFrame(preview->bounds());
    }
}

void IDCaptureView::setCameraOutput() {
    videoDataOutput_ = std::make_shared<CaptureVideoDataOutput>();
    videoDataOutput_->setPixelFormat(PixelFormat::k32BGRA);
    // A busy frame queue drops frames instead of building a backlog.
    videoDataOutput_->setAlwaysDiscardsLateVideoFrames(true);
    frameQueue_ = std::make_shared<DispatchQueue>("cameraProcess");
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> consumer =
        std::static_pointer_cast<IDCaptureView>(shared_from_this());
    videoDataOutput_->setSampleBufferDelegate(consumer, frameQueue_);
    // The session is created only once per screen.
    if (!captureSession_) captureSession_ = CaptureSession::make();
    if (captureSession_->canAddOutput(videoDataOutput_)) captureSession_->addOutput(videoDataOutput_);
}

void IDCaptureView::startCamera() {
    setCameraInput();
    // setCameraInput has already reported why when there is no device or no input.
    if (!cameraDevice_ || captureSession_->inputs().empty()) return;
    if (auto connection = videoDataOutput_->connectionWithMediaTypeVideo();
        connection && connection->isVideoOrientationSupported()) {
        connection->setVideoOrientation(VideoOrientation::portrait);
    }
    captureSession_->commitConfiguration();
    // The start block holds the session, not the screen (a view goes away on the main thread).
    DispatchQueue::global().async([session = captureSession_, gate = runGate_] {
        std::lock_guard lock(gate->mutex);
        if (!gate->stopped) session->startRunning();
    });
}

void IDCaptureView::setCameraInput() {
    if (!captureSession_) return;
    CaptureDeviceDiscoverySession discovery(kBackCameraTypes, CaptureDevicePosition::back);
    if (discovery.devices().empty()) {
        logLine("No back camera device found.");
        reportError(ErrorType::id, KyrelErrorFactory::idCaptureCameraUnavailable("no back camera"));
        return;
    }
    // The first device found in kBackCameraTypes order.
    cameraDevice_ = discovery.devices().front();

    // The closest distance at which the whole document height fits the frame height (with a
    // 15 % margin); when the lens cannot focus that close, zoom in until the document fills the
    // frame from the minimum focus distance. The zoom never goes below 1 or above the maximum.
    float documentHeight = documentVersion_->documentHeight.value_or(85.5f);
    // 85.5 is the fallback for a missing, non-finite or non-positive height.
    if (!std::isfinite(documentHeight) || documentHeight <= 0) documentHeight = 85.5f;
    const float fov = cameraDevice_->videoFieldOfView();
    // The document height plus 15%, divided by tan(fov/2). For example, with 85.5 and a 60° field:
    // 100.6 / 0.577 ≈ 174.3, in the unit of minimumFocusDistance.
    const float minSubjectDistance =
        (documentHeight / 0.85f) / std::tan(fov * 0.5f * std::numbers::pi_v<float> / 180.0f);
    const float maxZoom = static_cast<float>(cameraDevice_->maxAvailableVideoZoomFactor());
    float zoomFactor = 1.0f;
    const int minFocus = cameraDevice_->minimumFocusDistance();
    if (minFocus > 0 && std::isfinite(minSubjectDistance) && minSubjectDistance > 0 &&
        minSubjectDistance < static_cast<float>(minFocus)) {
        // For example, a minimum focus of 200 against a subject distance of 174.3 gives a zoom of
        // about 1.15.
        zoomFactor = static_cast<float>(minFocus) / minSubjectDistance;
    }
    if (!std::isfinite(zoomFactor) || zoomFactor < 1.0f) zoomFactor = 1.0f;
    // The maximum caps the zoom only when the device reports a maximum of at least 1.
    if (maxZoom >= 1.0f && zoomFactor > maxZoom) zoomFactor = maxZoom;
    logLine("minFocusDistance: " + std::to_string(minFocus));
    logLine("documentHeight: " + shortest(documentHeight));
    logLine("minSubjectDistance: " + shortest(minSubjectDistance));
    logLine("zoomFactor: " + shortest(zoomFactor));
    logLine("maxZoomFactor: " + shortest(cameraDevice_->maxAvailableVideoZoomFactor()));

    std::string error;
    auto input = CaptureDeviceInput::make(cameraDevice_, &error);
    if (!input || !captureSession_->canAddInput(input)) {
        logLine("IDCaptureView: the back camera cannot be used: " + (input ? std::string("refused") : error));
        reportError(ErrorType::id, KyrelErrorFactory::idCaptureCameraUnavailable("the back camera cannot be opened"));
        return;
    }
    // Focus restriction and zoom apply only when supported and the lock succeeds. The input is
    // still added otherwise, at the default zoom.
    if (cameraDevice_->isAutoFocusRangeRestrictionSupported() && cameraDevice_->lockForConfiguration()) {
        cameraDevice_->setAutoFocusRangeRestriction(AutoFocusRangeRestriction::near);
        cameraDevice_->setVideoZoomFactor(zoomFactor);
        cameraDevice_->unlockForConfiguration();
    }
    captureSession_->addInput(input);
}

void IDCaptureView::reportError(std::string_view type, KyrelError error) {
    // Only the first error of a screen reaches the host. A layout failure in initialSetup has
    // already set the flag, so it silences later errors too.
    if (errorReported_.exchange(true)) return;
    // On a later turn of the main queue: the host is never called from inside its own bind().
    MainQueue::shared().async([type = std::string(type), error = std::move(error)] {
        reportStepError(type, {error});
    });
}

// ---- timer, button, application state (main thread) ----

bool IDCaptureView::hologramCheckActive() const {
    // Applies only to the front side, with the check requested, of a version whose type contains
    // kHologramDocumentType.
    return hologramDetection_ && side_ == steps::front && documentVersion_ &&
           contains(documentVersion_->type.value_or(""), kHologramDocumentType);
}

void IDCaptureView::scheduleManualCropTimer() {
    if (removed_) return;
    if (manualcropTimer_) manualcropTimer_->invalidate();
    // Uses 30 seconds when no timeout was given. Any running timer is invalidated first, so only
    // one countdown exists.
    const double seconds = static_cast<double>(timeoutMC_.value_or(30));
    std::weak_ptr<View> weak = weak_from_this();
    // The timer holds only a weak reference, so a pending countdown never keeps the screen alive.
    manualcropTimer_ = Timer::scheduledTimer(Timer::Interval(seconds), false, [weak] {
        if (auto self = std::static_pointer_cast<IDCaptureView>(weak.lock())) self->selectorFunc();
    });
}

void IDCaptureView::selectorFunc() {
    if (photoTaked_ || removed_) return;
    // Set, never toggled: a timer restarted while the button shows must not take it away.
    manualcropEnabled_ = true;
    if (manualcropTimer_) {
        manualcropTimer_->invalidate();
        manualcropTimer_.reset();
    }
    if (auto button = manualcropButton.lock()) button->setHidden(false);
    if (auto outer = btnCaptureOuterView.lock()) outer->setHidden(false);
}

void IDCaptureView::appMovedToBackground() {
    // Ignored before bind() and after removal.
    if (removed_ || !bound_) return;
    torchIsOn_ = false;
    // The window belongs to the frame queue: it resets itself on its next frame.
    holoResetRequested_ = true;
    hologramDetected_ = false;
    if (manualcropTimer_) manualcropTimer_->invalidate();
    // Under an active hologram gate the countdown waits for a new confirmation instead of
    // restarting.
    if (!hologramCheckActive()) scheduleManualCropTimer();
}

void IDCaptureView::manualCrop() {
    logLine("Manualcrop pressed");
    // Only sets the flag. The next frame consumes it in runDetection.
    manualcropPressed_ = true;
}

void IDCaptureView::startManualCrop() {
    if (auto button = manualcropButton.lock()) button->setHidden(false);
}

void IDCaptureView::removeFromSuperview() {
    // Set first, so frames and queued main-thread blocks stop before anything is torn down.
    removed_ = true;
    if (manualcropTimer_) {
        manualcropTimer_->invalidate();
        manualcropTimer_.reset();
    }
    if (observing_) {
        NotificationCenter::defaultCenter().removeObserver(observerId_);
        observing_ = false;
    }
    {
        std::lock_guard lock(recordMutex_);
        // The recorder is stopped before the camera, under the lock handleFrame uses to feed it.
        if (videoRecordFile_) videoRecordFile_->stopRecording();
    }
    tearDownCamera();
    imageStabilityCheck_->clearHistory();
    View::removeFromSuperview();
    logLine("Remove from superview: ID Capture view Removed from superview");
}

void IDCaptureView::tearDownCamera() {
    {
        std::lock_guard lock(runGate_->mutex);
        runGate_->stopped = true;
    }
    // Stopped while the output still knows its frame queue: called from that queue, the stop
    // then does not wait for the frame it is called from.
    if (captureSession_) captureSession_->stopRunning();
    // Clearing the delegate stops frames reaching this view even if the session still delivers
    // some.
    if (videoDataOutput_) videoDataOutput_->setSampleBufferDelegate({}, nullptr);
    if (!captureSession_) return;
    for (const auto& output : captureSession_->outputs()) captureSession_->removeOutput(output);
    for (const auto& input : captureSession_->inputs()) captureSession_->removeInput(input);
}

// ---- geometry ----

std::optional<ImageRect> IDCaptureView::getAcceptanceArea(int frameWidth, int frameHeight) const {
    Rect scan;
    Size preview;
    {
        std::lock_guard lock(geometryMutex_);
        if (!scanArea_ || !previewSize_) return std::nullopt;
        scan = *scanArea_;
        preview = *previewSize_;
    }
    if (frameWidth <= 0 || frameHeight <= 0 || preview.width <= 0 || preview.height <= 0) return std::nullopt;
    // The preview fills its view keeping the frame's aspect and cutting the overflow, centred.
    const double scale = std::max(preview.width / frameWidth, preview.height / frameHeight);
    const double offsetX = (preview.width - frameWidth * scale) / 2;
    const double offsetY = (preview.height - frameHeight * scale) / 2;
    double left = (scan.minX() - offsetX) / scale;
    double top = (scan.minY() - offsetY) / scale;
    double right = (scan.minX() + scan.width() - offsetX) / scale;
    double bottom = (scan.minY() + scan.height() - offsetY) / scale;
    left = std::clamp(left, 0.0, static_cast<double>(frameWidth));
    right = std::clamp(right, 0.0, static_cast<double>(frameWidth));
    top = std::clamp(top, 0.0, static_cast<double>(frameHeight));
    bottom = std::clamp(bottom, 0.0, static_cast<double>(frameHeight));
    if (!(right - left >= 1) || !(bottom - top >= 1)) return std::nullopt;
    // Frame coordinates have their origin at the lower left, as the detectors' boxes do.
    return ImageRect{left, frameHeight - bottom, right - left, bottom - top};
}

// ---- frame pipeline (frame queue) ----

void IDCaptureView::captureOutput(CaptureVideoDataOutput&, const SampleBuffer& sampleBuffer) {
    handleFrame(sampleBuffer);
}

bool IDCaptureView::isMrzSide() const {
    // Substring tests on docID_. For example, "PA" on step 0 and "ID" on step 1 are MRZ sides,
    // while "DL" never is.
    return (contains(docID_, "PA") && currentStep_ == 0) || (contains(docID_, "ID") && currentStep_ == 1);
}

void IDCaptureView::handleFrame(const SampleBuffer& sampleBuffer) {
    // Frames keep arriving until the delegate is cleared, so a removed or finished screen drops
    // them here.
    if (removed_) return;
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->valid() ||
        !PixelFormat::isFourByte(sampleBuffer.imageBuffer->pixelFormat())) {
        logLine("\"unable to get image from sample buffer\"");
        return;
    }
    if (photoTaked_) return;
    const PixelBuffer& frame = *sampleBuffer.imageBuffer;
    // The exchange consumes a reset that appMovedToBackground requested on the main thread.
    if (holoResetRequested_.exchange(false)) {
        holoResults_.clear();
        hologramDetected_ = false;
    }

    // The first frame only opens the recorder. Later frames are written while it reports
    // recording.
    if (videoRecording_) {
        std::lock_guard lock(recordMutex_);
        if (!videoRecordFile_) {
            startRecording();
            // The first frame opens the file at its time; it is not itself written.
            if (videoRecordFile_) videoRecordFile_->startSession(sampleBuffer);
        } else if (videoRecordFile_->isRecording()) {
            videoRecordFile_->startRecording(sampleBuffer);
        }
    }

    // Until a hologram is confirmed, no frame reaches detection. Without a model nothing runs at
    // all, so no side is taken.
    if (hologramCheckActive() && !hologramDetected_) {
        if (hologramModel_) runHologramCheck(frame);
        return;
    }
    // The torch lit for the hologram check goes off once detection begins.
    if (torchIsOn_) toggleFlash(false);

    // In manual mode an unreadable zone must not keep the button from taking the side.
    if (enableMRZReader_ && isMrzSide() && !manualcropEnabled_) {
        bool read = false;
        // `read` is checked right after checkMRZ returns. So only a read reported before the call
        // returns lets this frame go on to detection.
        mrzDetector_->checkMRZ(matView(frame), [this, &read](bool ok, std::optional<MrzModel> model) {
            if (!ok) return;
            std::lock_guard lock(mrzMutex_);
            mrzModel_ = std::move(model);
            read = true;
        });
        if (read) runDetection(frame);
        return;
    }
    runDetection(frame);
}

void IDCaptureView::runHologramCheck(const PixelBuffer& frame) {
    // The torch is lit only while the hologram gate is closed.
    if (!torchIsOn_) toggleFlash(true);
    const ObjectDetectionOutput output = hologramModel_->detect(frame);
    if (output.error) {
        logLine("hologram check failed: " + *output.error);
        return;
    }
    if (output.observations.empty()) return;
    // Only the first observation's confidence is scored.
    if (!holoResult(output.observations.front().confidence)) return;
    hologramDetected_ = true;
    // The manual-capture countdown starts from the confirmation.
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::shared().async([weak] {
        if (auto self = std::static_pointer_cast<IDCaptureView>(weak.lock())) self->scheduleManualCropTimer();
    });
}

// Scores are judged only once five are stored, and the incoming score is not added to a window
// that passes. The sixth frame is therefore the first that can confirm. For example, {0.99, 0.98,
// 0.97, 0.96, 0.98} averages 0.976 ≥ 0.97, giving true. A failing window drops its oldest score
// and takes the new one, so it stays at five.
bool IDCaptureView::holoResult(float score) {
    const std::size_t n = holoResults_.size();
    if (n >= kHologramWindow) {
        float sum = 0;
        for (float s : holoResults_) sum += s;
        if (sum / static_cast<float>(n) >= kHologramThreshold) return true;
        holoResults_.erase(holoResults_.begin());
    }
    holoResults_.push_back(score);
    return false;
}

void IDCaptureView::toggleFlash(bool on) {
    // Devices without a torch are left alone. torchIsOn_ changes only after the device accepted
    // the lock.
    if (!cameraDevice_ || !cameraDevice_->hasTorch()) return;
    std::string error;
    if (!cameraDevice_->lockForConfiguration(&error)) {
        logLine("torch: " + error);
        return;
    }
    cameraDevice_->setTorchMode(on ? TorchMode::on : TorchMode::off);
    torchIsOn_ = on;
    cameraDevice_->unlockForConfiguration();
}

void IDCaptureView::startRecording() {
    // Without a file URL no recorder is made, so handleFrame tries again, and logs again, on every
    // frame.
    if (!fileUrl_) {
        logLine("fileurl is nil");
        return;
    }
    videoRecordFile_ = std::make_shared<RecordVideo>(*fileUrl_, true);
}

void IDCaptureView::runDetection(const PixelBuffer& frame) {
    const auto area = getAcceptanceArea(frame.width(), frame.height());
    if (!area) return;
    // In manual mode nothing happens until the button is pressed. Then the acceptance area is cut
    // straight from the frame without a stability check.
    if (manualcropEnabled_) {
        if (!manualcropPressed_) return;
        const int x = static_cast<int>(std::floor(area->x));
        // Converts the bottom-origin area back to a top-origin row: top = height − y − area
        // height.
        const int top = static_cast<int>(std::floor(frame.height() - area->y - area->height));
        const int width = std::min(static_cast<int>(std::lround(area->width)), frame.width() - x);
        const int height = std::min(static_cast<int>(std::lround(area->height)), frame.height() - top);
        if (width > 0 && height > 0 && top >= 0) {
            const cv::Mat bgr = toBgr(frame);
            checkimage(fromMat(bgr(cv::Rect(x, top, width, height))), kManualBlurVariance, true);
        }
        // Cleared even when the cut was empty, so another press is needed.
        manualcropPressed_ = false;
        return;
    }
    imageStabilityCheck_->checkImageStabilty(frame);
    if (!imageStabilityCheck_->sceneStabilityAchieved()) return;
    // The detector's band is longer side over shorter side.
    double ratio = aspectRatio_;
    // The band is built around the longer-over-shorter ratio. For example, 1.587 gives
    // 1.557…1.617.
    if (ratio > 0 && ratio < 1) ratio = 1 / ratio;
    std::weak_ptr<View> weak = weak_from_this();
    RectangleDetection().detectRectangle(frame, ratio - kAspectTolerance, ratio + kAspectTolerance,
                                         [weak](std::optional<Image> crop, std::optional<ImageRect>) {
                                             auto self = std::static_pointer_cast<IDCaptureView>(weak.lock());
                                             if (!self || !crop) return;
                                             self->checkimage(*crop, kAutomaticBlurVariance, false);
                                         });
}

// ---- the photo (main queue for automatic crops, frame queue for manual ones) ----

void IDCaptureView::checkimage(const Image& image, int blurVariance, bool manual) {
    // Blur is checked for manual crops too, and a blurred manual crop is dropped silently.
    if (removed_ || photoTaked_) return;
    if (!ImageCheck().blurCheck(image, blurVariance)) return;
    const Image upright = image.upright();
    Image candidate = upright;
    // The 5-pixel trim applies only when the image is larger than 10 pixels in each direction.
    if (auto cut = cropImage(upright, kMargin, kMargin, upright.width() - 2 * kMargin, upright.height() - 2 * kMargin)) {
        candidate = *cut;
    }
    const float ratio = static_cast<float>(static_cast<double>(candidate.height()) / candidate.width());
    logLine("ratio: " + shortest(ratio));
    logLine(std::string("manual crop: ") + (manual ? "true" : "false"));
    // Compared with the version's own ratio, not aspectRatio_. For example, 0.63 accepts a
    // height/width ratio of 0.60…0.66, and a 310×200 candidate (0.645) passes.
    const float expected = *documentVersion_->aspectRatio;
    const float lower = expected - static_cast<float>(kAspectTolerance);
    const float upper = expected + static_cast<float>(kAspectTolerance);
    const bool within = lower <= ratio && ratio <= upper;
    // Manual crops skip the ratio test, and only automatic ones are marked cropped.
    if (within || manual) photoTaken(candidate, !manual);
}

void IDCaptureView::photoTaken(const Image& image, bool cropped) {
    // One side, one photo: queued rectangle results and a manual crop may race for it.
    if (photoTaked_.exchange(true)) return;
    isCropped_ = cropped;
    std::weak_ptr<View> weak = weak_from_this();
    // The scan frame and mask are hidden on the main queue, because this may run on the frame
    // queue.
    MainQueue::shared().async([weak] {
        auto self = std::static_pointer_cast<IDCaptureView>(weak.lock());
        if (!self) return;
        self->scanarena_->setHidden(true);
        if (self->maskLayer_) self->maskLayer_->setHidden(true);
    });
    nextStep(image, cropped);
}

void IDCaptureView::nextStep(Image image, bool cropped) {
    // A vertical layout's photo is turned a quarter turn before delivery.
    if (isVertical_) image = rotate(image, kQuarterTurn);
    std::weak_ptr<View> weak = weak_from_this();
    auto deliverLater = [weak, image, cropped] {
        MainQueue::shared().async([weak, image, cropped] {
            if (auto self = std::static_pointer_cast<IDCaptureView>(weak.lock())) self->deliver(image, cropped);
        });
    };
    std::shared_ptr<RecordVideo> recorder;
    if (videoRecording_) {
        std::lock_guard lock(recordMutex_);
        recorder = videoRecordFile_;
    }
    // With a recorder, delivery waits for the file to finish. Without one, delivery is queued at
    // once.
    if (recorder) {
        // Delivered once the file is finished; a recording that failed leaves no file, and the
        // side goes without it.
        recorder->stopRecording([deliverLater](bool completed) {
            if (!completed) logLine(LogLineLevel::warning, "session video could not be finished; the side is delivered without it");
            deliverLater();
        });
    } else {
        if (videoRecording_) logLine(LogLineLevel::warning, "no session video was recorded; the side is delivered without it");
        deliverLater();
    }
    // Stopped right after the photo, so no further frame reaches the pipeline.
    tearDownCamera();
}

void IDCaptureView::deliver(Image image, bool cropped) {
    // A screen removed before its turn on the main queue delivers nothing.
    if (removed_) return;
    if (completion_) completion_(image, cropped);
    if (enableMRZReader_ && isMrzSide()) {
        // In manual mode the zone is never read, so the MRZ delegate may be told nullopt.
        if (auto delegate = Kyrel::sharedInstance().mrzDelegate()) delegate->mrzInfo(mrzModel(), std::nullopt);
    }
}

std::optional<MrzModel> IDCaptureView::mrzModel() const {
    // A copy taken under the lock, since the frame queue writes the model.
    std::lock_guard lock(mrzMutex_);
    return mrzModel_;
}

}  // namespace kyrel
