#pragma once
// Cameras in the phone's model: the permission to use them, the devices with their facing and
// optics, and the backend that turns a device into a stream of frames.
//
// Backends: OpenCvCamera (a V4L2 webcam or a video file through OpenCV) and ScriptedCamera
// (tests: scripted permission, devices and frames). The host installs one with
// CameraBackend::setShared(); until then the shared backend is an OpenCvCamera on the first
// webcam. Capture sessions (CaptureSession.h) run the frames to their consumers.
//
// Threads: every call here may be made from any thread. A device's configuration calls
// (focus restriction, zoom, torch) need lockForConfiguration() first, as on a phone.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/camera/PixelBuffer.h"

namespace kyrel::platform {

enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };
enum class CaptureDevicePosition { unspecified = 0, back = 1, front = 2 };
enum class CaptureDeviceType {
    builtInWideAngleCamera,
    builtInDualCamera,
    builtInTelephotoCamera,
    builtInTripleCamera,
    builtInTrueDepthCamera,
    builtInDualWideCamera,
    builtInUltraWideCamera,
    external,
};
enum class AutoFocusRangeRestriction { none = 0, near = 1, far = 2 };
enum class TorchMode { off = 0, on = 1, automatic = 2 };
/// How a camera's frames come: from a phone's sensor, mounted landscape (each output turns them
/// as its video orientation asks), or already upright (a desktop webcam, a video file: never
/// turned; a portrait screen shows them aspect-filled).
enum class CaptureFrameOrientation { sensor, upright };

/// What a backend says about one camera. Optics are host settings on Linux (a webcam does not
/// report them).
struct CaptureDeviceDescription {
    std::string uniqueID;
    std::string localizedName;
    CaptureDeviceType deviceType = CaptureDeviceType::builtInWideAngleCamera;
    CaptureDevicePosition position = CaptureDevicePosition::back;
    float videoFieldOfView = 60.0f;    ///< horizontal, degrees, of the active format
    int minimumFocusDistance = 100;    ///< millimetres; -1 when unknown
    double maxAvailableVideoZoomFactor = 16.0;
    bool hasTorch = false;
    bool autoFocusRangeRestrictionSupported = true;
    CaptureFrameOrientation frameOrientation = CaptureFrameOrientation::sensor;
    /// Scripted faults: the device input cannot be made; the configuration lock fails.
    bool inputFails = false;
    bool lockFails = false;
};

/// Hands frames out from one camera. Made by a backend for a running session.
class FrameSource {
  public:
    /// Called on the source's own thread with each new frame (BGRA, as the sensor gives it) and
    /// its presentation time. `token` travels with the frame and is released once the frame was
    /// delivered or dropped (the scripted backend waits on it).
    using Sink = std::function<void(PixelBuffer frame, MediaTime time, std::shared_ptr<void> token)>;

    virtual ~FrameSource() = default;
    /// Starts producing frames into `sink`. Called once.
    virtual void start(Sink sink) = 0;
    /// Stops; when it returns the sink is not running and will not be called again. Not to be
    /// called from inside the sink.
    virtual void stop() = 0;
};

class CaptureDevice;

class CameraBackend : public std::enable_shared_from_this<CameraBackend> {
  public:
    virtual ~CameraBackend() = default;

    virtual AuthorizationStatus authorizationStatus() = 0;
    /// Asks the user once; `answer` runs once with the outcome, on any thread (possibly before
    /// this returns). A backend may never answer (a prompt left open).
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
    /// The cameras, in the backend's order.
    virtual std::vector<CaptureDeviceDescription> deviceDescriptions() = 0;
    /// Opens the camera for streaming, or nullptr with a reason in `error`.
    virtual std::unique_ptr<FrameSource> openSource(const CaptureDeviceDescription& device,
                                                    std::string& error) = 0;

    /// The backend capture uses (created on first use: an OpenCvCamera on webcam 0).
    static std::shared_ptr<CameraBackend> shared();
    /// Installs the backend for devices discovered from now on (nullptr: back to the default).
    static void setShared(std::shared_ptr<CameraBackend> backend);
};

/// One camera. Shared between the discovery, the device input and the session.
class CaptureDevice {
  public:
    CaptureDevice(CaptureDeviceDescription description, std::shared_ptr<CameraBackend> backend);

    static AuthorizationStatus authorizationStatus() { return CameraBackend::shared()->authorizationStatus(); }
    static void requestAccess(std::function<void(bool granted)> answer) {
        CameraBackend::shared()->requestAccess(std::move(answer));
    }

    const CaptureDeviceDescription& description() const { return description_; }
    const std::string& uniqueID() const { return description_.uniqueID; }
    CaptureDevicePosition position() const { return description_.position; }
    CaptureDeviceType deviceType() const { return description_.deviceType; }
    float videoFieldOfView() const { return description_.videoFieldOfView; }
    int minimumFocusDistance() const { return description_.minimumFocusDistance; }
    double maxAvailableVideoZoomFactor() const { return description_.maxAvailableVideoZoomFactor; }
    bool hasTorch() const { return description_.hasTorch; }
    bool isAutoFocusRangeRestrictionSupported() const { return description_.autoFocusRangeRestrictionSupported; }
    const std::shared_ptr<CameraBackend>& backend() const { return backend_; }

    /// True when the configuration may be changed; false with a reason in `error` (the device
    /// is in use elsewhere, or scripted to fail).
    bool lockForConfiguration(std::string* error = nullptr);
    void unlockForConfiguration();

    /// The setters below are refused (logged, nothing changes) without the configuration lock
    /// or for what the device does not support.
    AutoFocusRangeRestriction autoFocusRangeRestriction() const;
    void setAutoFocusRangeRestriction(AutoFocusRangeRestriction restriction);
    double videoZoomFactor() const;
    /// Clamped to 1 … maxAvailableVideoZoomFactor.
    void setVideoZoomFactor(double factor);
    TorchMode torchMode() const;
    void setTorchMode(TorchMode mode);

  private:
    bool lockedForConfiguration(const char* what) const;

    const CaptureDeviceDescription description_;
    const std::shared_ptr<CameraBackend> backend_;
    mutable std::mutex mutex_;
    bool locked_ = false;
    AutoFocusRangeRestriction restriction_ = AutoFocusRangeRestriction::none;
    double zoom_ = 1.0;
    TorchMode torch_ = TorchMode::off;
};

/// Finds cameras by type and facing.
class CaptureDeviceDiscoverySession {
  public:
    /// The shared backend's devices of the listed types at `position` (unspecified: any facing),
    /// ordered by the type list first, then in the backend's order. Possibly none.
    CaptureDeviceDiscoverySession(const std::vector<CaptureDeviceType>& deviceTypes, CaptureDevicePosition position);
    const std::vector<std::shared_ptr<CaptureDevice>>& devices() const { return devices_; }

  private:
    std::vector<std::shared_ptr<CaptureDevice>> devices_;
};

}  // namespace kyrel::platform
