/*
 * Drives a camera view's capture session. It checks permission, takes the first device found among
 * a fixed list of camera kinds, wires photo and video outputs and a preview layer, and starts the
 * session on a background queue. Failures reach the host through cameraUnavailableHandler with a
 * reason. A shared run state with a mutex and stopped flag lets stopCamera, called on removal or
 * destruction, keep a start block that has not yet run from starting the session.
 */
#include "kyrel/capture/BaseCameraView.h"

#include "kyrel/base/Log.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel {

using namespace platform;

namespace {
// The camera kinds looked for, in this order.
const std::vector<CaptureDeviceType> kDeviceTypes = {
    CaptureDeviceType::builtInWideAngleCamera, CaptureDeviceType::builtInDualCamera,
    CaptureDeviceType::builtInTelephotoCamera, CaptureDeviceType::builtInTripleCamera,
    CaptureDeviceType::builtInTrueDepthCamera, CaptureDeviceType::builtInDualWideCamera,
    CaptureDeviceType::builtInUltraWideCamera,
};
}  // namespace

BaseCameraView::BaseCameraView(const Rect& frame) : View(frame) {}

BaseCameraView::~BaseCameraView() {
    stopCamera();
}

void BaseCameraView::cameraUnavailable(CameraUnavailableReason reason) {
    if (cameraUnavailableHandler) cameraUnavailableHandler(reason);
}

void BaseCameraView::checkCameraPermissionAndStartCamera() {
    switch (CaptureDevice::authorizationStatus()) {
        case AuthorizationStatus::restricted:
        case AuthorizationStatus::denied:
            logLine("access denied");
            cameraUnavailable(CameraUnavailableReason::accessDenied);
            return;
        case AuthorizationStatus::notDetermined: {
            // Holds the view weakly so a view destroyed before the user answers is not kept alive;
            // the answer hops to the main queue before touching the view.
            std::weak_ptr<View> weak = weak_from_this();
            CaptureDevice::requestAccess([weak](bool granted) {
                MainQueue::shared().async([weak, granted] {
                    // The weak pointer came from this object, so the downcast to BaseCameraView
                    // holds.
                    auto self = std::static_pointer_cast<BaseCameraView>(weak.lock());
                    if (!self) return;
                    if (granted) {
                        self->setupAVCapture();
                    } else {
                        self->cameraUnavailable(CameraUnavailableReason::accessRefused);
                    }
                });
            });
            return;
        }
        case AuthorizationStatus::authorized: setupAVCapture(); return;
    }
}

void BaseCameraView::setupAVCapture() {
    CaptureDeviceDiscoverySession discovery(kDeviceTypes, cameraFacing);
    if (discovery.devices().empty()) {
        logLine("No back camera device found.");
        cameraUnavailable(CameraUnavailableReason::noCamera);
        return;
    }
    captureDevice_ = discovery.devices().front();
    beginSession();
}

void BaseCameraView::beginSession() {
    // Without a device nothing is wired and no handler is called.
    if (!captureDevice_) return;
    auto input = CaptureDeviceInput::make(captureDevice_);
    if (!input || !session_->canAddInput(input)) {
        cameraUnavailable(CameraUnavailableReason::cameraUnusable);
        return;
    }
    // The focus restriction is set only when supported and the device could be locked; otherwise
    // the session goes on without it.
    if (input->device()->isAutoFocusRangeRestrictionSupported() && input->device()->lockForConfiguration()) {
        input->device()->setAutoFocusRangeRestriction(autoFocusRangeRestriction);
        input->device()->unlockForConfiguration();
    }
    session_->addInput(input);

    avPhotoOutput_ = std::make_shared<CapturePhotoOutput>();
    if (session_->canAddOutput(avPhotoOutput_)) session_->addOutput(avPhotoOutput_);
    if (auto connection = avPhotoOutput_->connectionWithMediaTypeVideo()) connection->setEnabled(true);

    cameraPreviewLayer = CaptureVideoPreviewLayer::make(session_);
    auto host = cameraUIView.lock();
    if (!host) return;  // wired but not started: no preview, no frames
    Size size;
    if (auto content = view.lock()) size = content->frame().size;
    cameraPreviewLayer->setFrame(Rect(Point{0, 0}, size));
    cameraPreviewLayer->setVideoGravity(VideoGravity::resizeAspectFill);
    host->layer().addSublayer(cameraPreviewLayer);

    // The start block holds the session, not the view: a view must go away on the main thread.
    DispatchQueue::global().async([session = session_, run = run_] {
        std::lock_guard lock(run->mutex);
        // Once stopped is set, a start block still queued never starts the session.
        if (!run->stopped) session->startRunning();
    });
    setCameraOutput(avVideoOutput_);
}

void BaseCameraView::setCameraOutput(const std::shared_ptr<CaptureVideoDataOutput>& videoDataOutput) {
    // Frames arrive as 32-bit BGRA, and late frames are dropped rather than queued.
    videoDataOutput->setPixelFormat(PixelFormat::k32BGRA);
    videoDataOutput->setAlwaysDiscardsLateVideoFrames(true);
    // Each call makes a new queue for frame callbacks, replacing any held in frameQueue_.
    frameQueue_ = std::make_shared<DispatchQueue>("camera_frame_processing_queue");
    videoDataOutput->setSampleBufferDelegate(videoOutputBufferDelegate, frameQueue_);
    session_->addOutput(videoDataOutput);
    if (auto connection = videoDataOutput->connectionWithMediaTypeVideo();
        connection && connection->isVideoOrientationSupported()) {
        connection->setVideoOrientation(VideoOrientation::portrait);
        // Reached only when orientation is supported, so this line always reads
        // "isVideoOrientationSupported true".
        logLine(std::string("isVideoOrientationSupported ") +
                (connection->isVideoOrientationSupported() ? "true" : "false"));
    }
}

// Runs on removal and again at destruction, so it must tolerate being called twice; the stopped
// flag only ever goes to true.
void BaseCameraView::stopCamera() {
    {
        // Taken after a start block that is already running: startRunning() has then returned.
        std::lock_guard lock(run_->mutex);
        run_->stopped = true;
    }
    for (const auto& input : session_->inputs()) session_->removeInput(input);
    session_->removeOutput(avPhotoOutput_);
    session_->stopRunning();
}

void BaseCameraView::removeFromSuperview() {
    View::removeFromSuperview();
    // Stops after detaching, so a view taken off screen releases the camera without waiting for
    // destruction.
    stopCamera();
}

// The view's backing layer is a preview layer, which videoPreviewLayer downcasts to.
PreviewView::PreviewView(const Rect& frame) : View(frame, CaptureVideoPreviewLayer::make()) {}

CaptureVideoPreviewLayer& PreviewView::videoPreviewLayer() {
    return static_cast<CaptureVideoPreviewLayer&>(layer());
}

}  // namespace kyrel
