#pragma once
// The Linux camera: OpenCV's VideoCapture on a V4L2 webcam or a video file.
//
// A capture thread reads frames as fast as the camera gives them (a file: at its frame rate),
// turns them into BGRA pixel buffers and hands each to the session, which keeps only the newest
// for a busy consumer. Its frames come upright (CaptureFrameOrientation::upright): a session
// never turns them, and a portrait screen shows a landscape webcam aspect-filled. A laptop has one webcam, so it is offered as both the front and the back
// camera unless the host pins it to one facing. A webcam does not report its optics: field of
// view and minimum focus distance are host settings. There is no permission prompt on Linux:
// access counts as authorised (the device node's file rights decide whether it opens).

#include <optional>
#include <string>

#include "kyrel/platform/camera/CaptureDevice.h"

namespace kyrel::platform {

class OpenCvCamera final : public CameraBackend {
  public:
    struct Settings {
        /// A webcam index ("0"), a device path ("/dev/video2") or a video file.
        std::string source = "0";
        /// The one facing the camera serves; both when absent.
        std::optional<CaptureDevicePosition> pinnedPosition;
        float videoFieldOfView = 60.0f;
        int minimumFocusDistance = 100;
        double maxAvailableVideoZoomFactor = 1.0;
        /// A video file starts again at its end instead of ending the stream.
        bool loop = false;
    };

    explicit OpenCvCamera(Settings settings);

    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::authorized; }
    void requestAccess(std::function<void(bool)> answer) override;
    std::vector<CaptureDeviceDescription> deviceDescriptions() override;
    std::unique_ptr<FrameSource> openSource(const CaptureDeviceDescription& device, std::string& error) override;

  private:
    Settings settings_;
};

}  // namespace kyrel::platform
