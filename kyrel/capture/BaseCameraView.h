#pragma once
// The base of capture screens that run a plain camera: it checks the camera permission, picks
// the camera of the chosen facing, wires one capture session (camera input, photo output,
// preview layer, and a video-data output handing portrait BGRA frames to the frame consumer on
// the serial queue "camera_frame_processing_queue") and tears it down when the view leaves.
// A camera whose frames come upright (a landscape webcam) is not turned: its frames reach the
// consumer as they come and the preview shows them aspect-filled, so the consumer maps screen
// areas to frame pixels through the same aspect fill whatever the frame's shape.
//
// A subclass sets `view`, `cameraUIView`, `videoOutputBufferDelegate` and `cameraFacing`, then
// calls checkCameraPermissionAndStartCamera() on the main thread. When the camera cannot run
// (access denied or refused, no camera of that facing, the camera unusable) the owner hears it
// through `cameraUnavailableHandler` (or the subclass through cameraUnavailable()), also on the
// main thread, so its step can report it.
//
// Threads and lifetimes:
//  - every call on the main thread; the permission answer hops to the main queue and holds the
//    view weakly, so a view released meanwhile starts nothing;
//  - the session starts on the global queue; a stop that comes first wins (the session is then
//    never started), so no frame is delivered after the stop;
//  - frames reach the consumer (held weakly) on the frame queue, newest first when it is busy;
//    after stopCamera() (also run by removeFromSuperview() and the destructor) returns, the
//    consumer is not called again. A view is started once.

#include <functional>
#include <memory>
#include <mutex>

#include "kyrel/platform/camera/CaptureSession.h"
#include "kyrel/platform/camera/CaptureVideoPreviewLayer.h"
#include "kyrel/platform/ui/View.h"

namespace kyrel {

/// Why a camera view shows no picture.
enum class CameraUnavailableReason {
    accessDenied,   ///< denied or restricted before: "access denied"
    accessRefused,  ///< refused at the prompt
    noCamera,       ///< no camera of the chosen facing: "No back camera device found."
    cameraUnusable, ///< the camera input could not be made or added
};

class BaseCameraView : public platform::View {
  public:
    explicit BaseCameraView(const platform::Rect& frame = {});
    /// Runs the stop sequence.
    ~BaseCameraView() override;

    /// The subclass's content view: its frame size sizes the preview layer.
    std::weak_ptr<platform::View> view;
    std::weak_ptr<platform::CaptureVideoDataOutputSampleBufferDelegate> videoOutputBufferDelegate;
    std::shared_ptr<platform::CaptureVideoPreviewLayer> cameraPreviewLayer;
    /// The view whose layer hosts the preview.
    std::weak_ptr<platform::View> cameraUIView;
    platform::CaptureDevicePosition cameraFacing = platform::CaptureDevicePosition::front;
    platform::AutoFocusRangeRestriction autoFocusRangeRestriction = platform::AutoFocusRangeRestriction::none;
    /// Told why the camera will not run (main thread); set by the owning step before binding.
    std::function<void(CameraUnavailableReason)> cameraUnavailableHandler;

    /// The entry point: the permission flow, then setupAVCapture() once access is granted.
    virtual void checkCameraPermissionAndStartCamera();
    /// Chooses the camera of `cameraFacing` and runs beginSession().
    virtual void setupAVCapture();
    /// Wires and starts the session for the chosen camera.
    virtual void beginSession();
    /// The stop sequence: inputs and photo output removed, session stopped (blocks until no
    /// frame is being delivered, except when called from the frame queue itself).
    virtual void stopCamera();
    /// Leaves the superview, then stops the camera.
    void removeFromSuperview() override;

    /// The session (diagnostics and tests).
    const std::shared_ptr<platform::CaptureSession>& session() const { return session_; }
    const std::shared_ptr<platform::CaptureDevice>& captureDevice() const { return captureDevice_; }
    /// The frame queue, once the frame output is wired (diagnostics and tests).
    const std::shared_ptr<platform::DispatchQueue>& frameQueue() const { return frameQueue_; }

  protected:
    /// The camera will not run; called once per failed start, on the main thread. By default
    /// tells `cameraUnavailableHandler`.
    virtual void cameraUnavailable(CameraUnavailableReason reason);

  private:
    void setCameraOutput(const std::shared_ptr<platform::CaptureVideoDataOutput>& videoDataOutput);

    // Shared with the start block on the global queue: whichever of start and stop comes
    // first decides.
    struct Run {
        std::mutex mutex;
        bool stopped = false;
    };

    std::shared_ptr<platform::CaptureDevice> captureDevice_;
    const std::shared_ptr<platform::CaptureSession> session_ = platform::CaptureSession::make();
    std::shared_ptr<platform::CapturePhotoOutput> avPhotoOutput_ = std::make_shared<platform::CapturePhotoOutput>();
    std::shared_ptr<platform::CaptureVideoDataOutput> avVideoOutput_ =
        std::make_shared<platform::CaptureVideoDataOutput>();
    std::shared_ptr<platform::DispatchQueue> frameQueue_;
    const std::shared_ptr<Run> run_ = std::make_shared<Run>();
};

/// A plain view whose layer is a camera preview layer. Nothing in the SDK creates one; hosts
/// may, to show a session of their own.
class PreviewView : public platform::View {
  public:
    explicit PreviewView(const platform::Rect& frame = {});
    platform::CaptureVideoPreviewLayer& videoPreviewLayer();
};

}  // namespace kyrel
