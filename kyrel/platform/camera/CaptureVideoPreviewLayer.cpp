/*
 * Turns each frame a session's tap sees into an image on the camera's thread and hands it to the
 * main queue through a one-slot mailbox, where the layer's contents are set to the newest picture.
 * The layer holds its tap strongly, the tap holds the layer weakly, and each posted block holds
 * the tap weakly, so a pending block keeps neither of them alive.
 */
#include "kyrel/platform/camera/CaptureVideoPreviewLayer.h"

#include <mutex>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/dispatch/MainQueue.h"

namespace kyrel::platform {

// Between the camera's thread and the main queue: one picture waiting at most.
struct CaptureVideoPreviewLayer::Tap : CaptureFrameTap, std::enable_shared_from_this<CaptureVideoPreviewLayer::Tap> {
    std::weak_ptr<CaptureVideoPreviewLayer> layer;
    std::mutex mutex;
    std::optional<Image> waiting;
    bool scheduled = false;

    void sessionCapturedFrame(const PixelBuffer& frame) override {
        // The image is converted before locking, so the lock covers only the swap into the slot.
        Image picture = imageFromPixelBuffer(frame);
        std::lock_guard lock(mutex);
        waiting = std::move(picture);
        // A block is already posted and will take this newer picture, so at most one block waits
        // on the main queue.
        if (scheduled) return;
        scheduled = true;
        MainQueue::shared().async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::optional<Image> picture;
            {
                std::lock_guard lock(self->mutex);
                picture = std::move(self->waiting);
                self->waiting.reset();
                // The flag is cleared together with taking the picture, so a frame that arrives
                // after this posts a new block and is not lost.
                self->scheduled = false;
            }
            if (auto layer = self->layer.lock(); layer && picture) layer->setContents(std::move(picture));
        });
    }
};

std::shared_ptr<CaptureVideoPreviewLayer> CaptureVideoPreviewLayer::make(std::shared_ptr<CaptureSession> session) {
    // Made with new because the constructor is private.
    std::shared_ptr<CaptureVideoPreviewLayer> layer(new CaptureVideoPreviewLayer());
    layer->setContentsGravity(ContentsGravity::resizeAspect);
    layer->tap_ = std::make_shared<Tap>();
    // The back-pointer is set before the tap joins a session, so the first frame already finds the
    // layer.
    layer->tap_->layer = layer;
    layer->setSession(std::move(session));
    return layer;
}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer() = default;

void CaptureVideoPreviewLayer::setSession(std::shared_ptr<CaptureSession> session) {
    session_ = session;
    if (session) session->addFrameTap(tap_);
}

void CaptureVideoPreviewLayer::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    switch (gravity) {
        case VideoGravity::resize: setContentsGravity(ContentsGravity::resize); break;
        case VideoGravity::resizeAspect: setContentsGravity(ContentsGravity::resizeAspect); break;
        case VideoGravity::resizeAspectFill: setContentsGravity(ContentsGravity::resizeAspectFill); break;
    }
}

}  // namespace kyrel::platform
