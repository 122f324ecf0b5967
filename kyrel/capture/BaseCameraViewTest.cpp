/*
 * Drives BaseCameraView end to end through a scripted camera backend and a manual clock.
 * CameraScreen is the screen and its own frame consumer: it records each frame, whether that frame
 * arrived on the named frame queue, and each unavailable reason. Host builds a window, screen,
 * content and preview-host tree, installs the scripted camera as the shared backend and removes it
 * again on teardown. The tests cover a table of permission and facing cases, frame delivery and
 * the stop on removal, and a view released while the permission prompt is still open.
 */
#include "kyrel/capture/BaseCameraView.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"

namespace kyrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// A screen on the base view, as a document screen is: it consumes its own frames.
class CameraScreen : public BaseCameraView, public CaptureVideoDataOutputSampleBufferDelegate {
  public:
    using BaseCameraView::BaseCameraView;
    // Runs on the frame queue. The frameQueue() null check comes first, and the label check ties
    // each frame to the queue the header names, so onFrameQueue holds one true per frame only when
    // every delivery came through that queue.
    void captureOutput(CaptureVideoDataOutput&, const SampleBuffer& sample) override {
        std::lock_guard lock(mutex);
        frames.push_back(sample);
        onFrameQueue.push_back(frameQueue() && frameQueue()->isCurrent() &&
                               frameQueue()->label() == "camera_frame_processing_queue");
        arrived.notify_all();
    }
    // Replaces the default, which would call cameraUnavailableHandler, so the tests read the
    // reasons without setting a handler.
    void cameraUnavailable(CameraUnavailableReason reason) override { reasons.push_back(reason); }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SampleBuffer> frames;
    std::vector<bool> onFrameQueue;
    std::vector<CameraUnavailableReason> reasons;
};

// Each test gets a fresh tree of 390 × 844 views with a 390 × 700 preview host inside the content
// view. The preview host is deliberately shorter, so a test can tell which of the two views sized
// the preview layer.
struct Host {
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::shared_ptr<View> window = std::make_shared<View>(Rect{0, 0, 390, 844});
    std::shared_ptr<CameraScreen> screen = std::make_shared<CameraScreen>(Rect{0, 0, 390, 844});
    std::shared_ptr<View> content = std::make_shared<View>(Rect{0, 0, 390, 844});
    std::shared_ptr<View> previewHost = std::make_shared<View>(Rect{0, 0, 390, 700});

    Host() {
        CameraBackend::setShared(camera);
        // Every frame is the same uniform 1280 × 720 landscape BGR image, whatever the sequence
        // number. The running cases still expect a 32BGRA portrait frame at the consumer.
        camera->setGenerator([](std::uint64_t) {
            cv::Mat bgr(720, 1280, CV_8UC3, cv::Scalar(30, 60, 90));
            return pixelBufferFromMat(bgr);
        });
        window->addSubview(screen);
        screen->addSubview(content);
        content->addSubview(previewHost);
        // The delegate is held weakly, so the screen being its own consumer adds no ownership
        // cycle; Host's shared pointer keeps it alive.
        screen->view = content;
        screen->cameraUIView = previewHost;
        screen->videoOutputBufferDelegate = screen;
        screen->cameraFacing = CaptureDevicePosition::back;
    }
    // Stops the camera while the scripted backend is still installed, then clears the backend, so
    // the next test starts with no shared camera.
    ~Host() {
        if (screen) screen->stopCamera();
        CameraBackend::setShared(nullptr);
    }
};

// Only a back device is scripted, so the front-facing case finds no camera. `prompts` is the
// number of access requests expected, `line` a log line that must appear, and `hostView` false
// removes the preview host.
TEST(BaseCameraView, StartsOnlyWhenThePermissionAndACameraAllowIt) {
    struct Case {
        const char* name;
        AuthorizationStatus status;
        std::optional<bool> answer;
        CaptureDevicePosition facing;
        bool hostView;
        bool runs;
        std::optional<CameraUnavailableReason> reason;
        const char* line;  // printed, or "" for nothing of note
        int prompts;
    };
    const Case cases[] = {
        {"authorised", AuthorizationStatus::authorized, true, CaptureDevicePosition::back, true, true, std::nullopt,
         "isVideoOrientationSupported true", 0},
        {"granted at the prompt", AuthorizationStatus::notDetermined, true, CaptureDevicePosition::back, true, true,
         std::nullopt, "isVideoOrientationSupported true", 1},
        {"refused at the prompt", AuthorizationStatus::notDetermined, false, CaptureDevicePosition::back, true, false,
         CameraUnavailableReason::accessRefused, "", 1},
        {"denied", AuthorizationStatus::denied, true, CaptureDevicePosition::back, true, false,
         CameraUnavailableReason::accessDenied, "access denied", 0},
        {"restricted", AuthorizationStatus::restricted, true, CaptureDevicePosition::back, true, false,
         CameraUnavailableReason::accessDenied, "access denied", 0},
        {"no camera at that facing", AuthorizationStatus::authorized, true, CaptureDevicePosition::front, true, false,
         CameraUnavailableReason::noCamera, "No back camera device found.", 0},
        {"no host view", AuthorizationStatus::authorized, true, CaptureDevicePosition::back, false, false,
         std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kyrel::testing::ScopedManualClock clock;
        Host host;
        CaptureDeviceDescription back;
        back.uniqueID = "back";
        host.camera->setDevices({back});  // no front camera
        host.camera->setAuthorizationStatus(c.status);
        host.camera->setAccessAnswer(c.answer);
        host.screen->cameraFacing = c.facing;
        // With no preview host, the camera must not open and no reason may be reported; the
        // preview layer is still made but stays unattached, as the last check shows.
        if (!c.hostView) host.screen->cameraUIView.reset();
        testing::LogCapture log;
        host.screen->checkCameraPermissionAndStartCamera();
        // The answer is posted back to the main queue, so the loop pumps it in 10 ms turns, up to
        // 6000 of them, until a reason arrives or a device has been chosen.
        if (c.prompts) {
            EXPECT_EQ(host.camera->openCount(), 0) << "nothing starts before the answer reaches the main queue";
            // The answer comes on another thread, then hops to the main queue.
            for (int i = 0; i < 6000 && host.screen->reasons.empty() && !host.screen->captureDevice(); ++i) {
                MainQueue::shared().runFor(10ms);
            }
        }
        EXPECT_EQ(host.camera->accessRequestCount(), c.prompts);
        if (c.runs) {
            // The session starts on the global queue, so the test waits for streaming first. The
            // size check right after relies on deliverNext() returning only once the consumer has
            // run.
            ASSERT_TRUE(host.camera->waitUntilStreaming());
            ASSERT_TRUE(host.camera->deliverNext());
            ASSERT_EQ(host.screen->frames.size(), 1u);
            const PixelBuffer& frame = *host.screen->frames[0].imageBuffer;
            EXPECT_EQ(frame.pixelFormat(), PixelFormat::k32BGRA);
            EXPECT_LT(frame.width(), frame.height()) << "portrait";
            ASSERT_TRUE(host.screen->cameraPreviewLayer);
            EXPECT_EQ(host.screen->cameraPreviewLayer->superlayer(), &host.previewHost->layer());
            // The layer takes the content view's 390 × 844 size, not the 390 × 700 of the preview
            // host that holds it.
            EXPECT_EQ(host.screen->cameraPreviewLayer->frame(), (Rect{0, 0, 390, 844}));
        } else {
            EXPECT_EQ(host.camera->openCount(), 0);
            // deliverNext() returns false when nothing is streaming, which confirms that no
            // session was started.
            EXPECT_FALSE(host.camera->deliverNext());
        }
        if (c.reason) {
            ASSERT_EQ(host.screen->reasons.size(), 1u);
            EXPECT_EQ(host.screen->reasons[0], *c.reason);
        } else {
            EXPECT_TRUE(host.screen->reasons.empty());
        }
        if (*c.line) {
            EXPECT_TRUE(log.contains(c.line));
        }
        // The no-host case expects the layer to be created but left unattached.
        if (!c.hostView) {
            ASSERT_TRUE(host.screen->cameraPreviewLayer) << "made, but not attached";
            EXPECT_EQ(host.screen->cameraPreviewLayer->superlayer(), nullptr);
        }
    }
}

// Three frames must arrive in order (sequence 0, 1, 2), all on the named queue.
// removeFromSuperview() must then detach the view, stop streaming and remove the session's inputs,
// with no fourth frame delivered.
TEST(BaseCameraView, FramesArriveOnTheNamedQueueAndStopWithTheRemoval) {
    kyrel::testing::ScopedManualClock clock;
    Host host;
    host.screen->checkCameraPermissionAndStartCamera();
    ASSERT_TRUE(host.camera->waitUntilStreaming());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.camera->deliverNext());
    EXPECT_EQ(host.screen->frames.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.screen->frames[i].sequenceNumber, static_cast<std::uint64_t>(i));
    EXPECT_EQ(host.screen->onFrameQueue, std::vector<bool>(3, true));

    host.screen->removeFromSuperview();
    EXPECT_EQ(host.screen->superview(), nullptr);
    EXPECT_FALSE(host.camera->isStreaming());
    EXPECT_FALSE(host.camera->deliverNext());
    EXPECT_EQ(host.screen->frames.size(), 3u) << "no frame after the stop";
    EXPECT_TRUE(host.screen->session()->inputs().empty());
}

// The screen is released inside the block while the prompt is still open. The answer then arrives
// and the main queue is drained; because the answer holds the view weakly, nothing opens. Host is
// not used here, so the backend is installed and cleared by hand.
TEST(BaseCameraView, AViewGoneBeforeTheAnswerStartsNothing) {
    kyrel::testing::ScopedManualClock clock;
    auto camera = std::make_shared<ScriptedCamera>();
    CameraBackend::setShared(camera);
    camera->setAuthorizationStatus(AuthorizationStatus::notDetermined);
    camera->setAccessAnswer(std::nullopt);  // the prompt stays open
    {
        auto screen = std::make_shared<CameraScreen>(Rect{0, 0, 390, 844});
        screen->cameraFacing = CaptureDevicePosition::back;
        screen->checkCameraPermissionAndStartCamera();
    }
    camera->setAccessAnswer(true);
    MainQueue::shared().drain();
    EXPECT_EQ(camera->openCount(), 0);
    CameraBackend::setShared(nullptr);
}

}  // namespace
}  // namespace kyrel
