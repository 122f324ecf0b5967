#pragma once
// The live camera picture as a layer: shows the newest frame of a capture session (a sensor's
// turned portrait, an upright camera's as it comes) as its contents, filling its bounds as the
// video gravity says: aspect-fill centres the frame and cuts what overflows, so a landscape
// webcam fills a portrait screen. Frames are turned into images on
// the camera's thread and handed to the main queue one at a time: while one waits to be shown,
// newer ones replace it, so a busy main thread shows the newest picture and nothing piles up.
//
// Threads: like every layer, used on the main thread; the session may run on any thread. The
// layer holds the session weakly: it shows nothing once the session is gone.

#include <memory>

#include "kyrel/platform/camera/CaptureSession.h"
#include "kyrel/platform/ui/Layer.h"

namespace kyrel::platform {

enum class VideoGravity { resize, resizeAspect, resizeAspectFill };

class CaptureVideoPreviewLayer : public Layer {
  public:
    /// A layer showing `session`'s frames (none yet: a session may be set later).
    static std::shared_ptr<CaptureVideoPreviewLayer> make(std::shared_ptr<CaptureSession> session = nullptr);
    ~CaptureVideoPreviewLayer() override;

    std::shared_ptr<CaptureSession> session() const { return session_.lock(); }
    void setSession(std::shared_ptr<CaptureSession> session);
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);

    struct Tap;

  private:
    CaptureVideoPreviewLayer() = default;
    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<Tap> tap_;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
};

}  // namespace kyrel::platform
