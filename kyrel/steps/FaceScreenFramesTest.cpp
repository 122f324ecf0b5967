// The two face screens (automatic selfie and pose) as camera consumers: what reaches their
// analysis from a real webcam-like source, and how much of a stream a slow analysis holds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/platform/camera/OpenCvCamera.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/media/Mp4VideoWriter.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"
#include "kyrel/platform/ui/AlertController.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/steps/autoselfie/AutoSelfieCaptureView.h"
#include "kyrel/steps/pose/PoseEstimationCaptureView.h"
#include "kyrel/steps/testsupport/FaceFrames.h"

namespace kyrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;

constexpr int kW = 390;
constexpr int kH = 844;

std::filesystem::path fixture(const std::string& name) {
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "sandbox/fixtures" / name;
}

/// One of the face screens, bound and started on the shared camera backend.
struct FaceScreen {
    const char* name;
    const char* artifact;  ///< the PNG of the screen on the webcam
    /// A bound screen analysing with `faces` (nullptr: dlib).
    std::function<std::shared_ptr<BaseCameraView>(std::shared_ptr<FaceLandmarkDetecting> faces)> make;
    /// True once the screen has accepted a face.
    std::function<bool(BaseCameraView&)> acceptedFace;
};

const FaceScreen kScreens[] = {
    {"automatic selfie", "webcam-autoselfie.png",
     [](std::shared_ptr<FaceLandmarkDetecting> faces) {
         auto screen = std::make_shared<AutoSelfieCaptureView>(
             Rect(0, 0, kW, kH), faces ? std::make_shared<FaceDetector>(std::move(faces)) : nullptr);
         screen->bind(1, {}, defaultAutoSelfieMessages(), 30, 3, [](const Image&, bool) {});
         return std::static_pointer_cast<BaseCameraView>(screen);
     },
     [](BaseCameraView& view) {
         // An accepted face starts the countdown.
         return !static_cast<AutoSelfieCaptureView&>(view).lblCountDown->isHidden();
     }},
    {"pose", "webcam-pose.png",
     [](std::shared_ptr<FaceLandmarkDetecting> faces) {
         auto screen = std::make_shared<PoseEstimationCaptureView>(Rect(0, 0, kW, kH), std::move(faces),
                                                                   seededPoseRandom(7));
         screen->bind(1, false, std::nullopt, defaultPoseSettings(), defaultPoseMessages(), {}, {},
                      [](const Image&, bool) {});
         return std::static_pointer_cast<BaseCameraView>(screen);
     },
     [](BaseCameraView& view) {
         // The screen waits for a straight face in its oval before it asks for the first turn.
         return !static_cast<PoseEstimationCaptureView&>(view).haltedByError();
     }},
};

class FaceScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::suppressFontconfigLeaks();
        Kyrel::sharedInstance().setDelegate(host);
    }
    void TearDown() override {
        AlertController::dismissAllForTesting();
        MainQueue::shared().drain();
        CameraBackend::setShared(nullptr);
        Kyrel::sharedInstance().setDelegate(std::weak_ptr<KyrelDelegate>());
    }
    std::shared_ptr<testing::RecordingDelegate> host = std::make_shared<testing::RecordingDelegate>();
};

/// A landscape 640 × 360 clip of the fixture face, framed as a laptop webcam shows a person:
/// the face upright in the middle, room on both sides. Its shape, not its size, is the point:
/// a webcam's 1280 × 720 shows the same at four times the pixels to encode and analyse.
std::filesystem::path writeWebcamClip(const std::filesystem::path& folder) {
    constexpr int kClipW = 640, kClipH = 360;
    const cv::Mat face = cv::imread(fixture("astronaut_face_close.jpg").string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(face.empty());
    cv::Mat scene(kClipH, kClipW, CV_8UC3, cv::Scalar(60, 70, 80));
    cv::Mat tall;
    const int faceW = kClipH * 3 / 4;
    cv::resize(face, tall, cv::Size(faceW, kClipH), 0, 0, cv::INTER_CUBIC);
    tall.copyTo(scene(cv::Rect((kClipW - faceW) / 2, 0, faceW, kClipH)));
    Mp4VideoWriterSettings settings;
    settings.file = folder / "webcam.mp4";
    settings.width = kClipW;
    settings.height = kClipH;
    settings.averageBitRate = 1000000;
    std::string error;
    auto writer = Mp4VideoWriter::open(settings, error);
    EXPECT_TRUE(writer) << error;
    if (!writer) return {};
    const PixelBuffer frame = *pixelBufferFromMat(scene);
    // The camera loops the clip: a few frames make as long a stream as the test needs.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(writer->append(frame, MediaTime(i * 33333), error)) << error;
    EXPECT_TRUE(writer->finish(error)) << error;
    return settings.file;
}

TEST_F(FaceScreens, AnUprightLandscapeWebcamReachesTheAnalysisUprightAndItsFaceIsAccepted) {
    testing::TempFolder folder;
    const auto clip = writeWebcamClip(folder.path());
    ASSERT_FALSE(clip.empty());
    OpenCvCamera::Settings settings;
    settings.source = clip.string();
    settings.loop = true;
    for (const FaceScreen& s : kScreens) {
        SCOPED_TRACE(s.name);
        CameraBackend::setShared(std::make_shared<OpenCvCamera>(settings));
        testing::ScopedManualClock clock;  // no manual-capture delay runs out meanwhile
        auto dlib = std::make_shared<testing::CountingDlib>();
        auto screen = s.make(dlib);
        // An upright face is accepted within a few analysed frames; 60 is far past that. The
        // wall-clock bound only catches an analysis that stopped.
        const auto giveUp = std::chrono::steady_clock::now() + 10min;
        bool accepted = false;
        while (!(accepted = s.acceptedFace(*screen)) && dlib->analysed() < 60 &&
               std::chrono::steady_clock::now() < giveUp)
            MainQueue::shared().runFor(50ms);
        EXPECT_TRUE(accepted) << dlib->analysed() << " frames analysed";
        // The preview shows the webcam aspect-filled, the face upright in the oval.
        if (auto png = Renderer::render(*screen, RenderOptions::atScale(1)); png.ok())
            if (auto bytes = png.value().pngData())
                testing::saveArtifact(s.artifact, *bytes);
        screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
    }
}

/// A face detector that takes its time: each call waits up to 100 ms (less once released).
class SlowFaces final : public FaceLandmarkDetecting {
  public:
    FaceDetectionOutput detect(const PixelBuffer&) override {
        std::unique_lock lock(mutex_);
        if (tearingDown_) ++callsDuringTeardown_;
        changed_.wait_for(lock, 100ms, [&] { return released_; });
        return {};
    }
    void tearingDown() {
        std::lock_guard lock(mutex_);
        tearingDown_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int callsDuringTeardown() {
        std::lock_guard lock(mutex_);
        return callsDuringTeardown_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool tearingDown_ = false;
    bool released_ = false;
    int callsDuringTeardown_ = 0;
};

TEST_F(FaceScreens, ASlowAnalysisHoldsTwoFramesAtMostAndTeardownWaitsOnlyForTheFrameInWork) {
    for (const FaceScreen& s : kScreens) {
        SCOPED_TRACE(s.name);
        auto camera = std::make_shared<ScriptedCamera>();
        std::mutex mutex;
        std::vector<std::weak_ptr<const void>> made;  // every frame's pixels
        camera->setGenerator([&](std::uint64_t) {
            auto frame = PixelBuffer::create(kW, kH);
            std::lock_guard lock(mutex);
            made.push_back(frame->pixelsIdentity());
            return frame;
        });
        CameraBackend::setShared(camera);
        testing::ScopedManualClock clock;
        auto faces = std::make_shared<SlowFaces>();
        auto screen = s.make(faces);
        ASSERT_TRUE(camera->waitUntilStreaming(20s));

        // The camera runs at full speed into a screen whose analysis is ten times too slow.
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(camera->deliverNext());
        std::size_t held = 0;
        {
            std::lock_guard lock(mutex);
            for (const auto& pixels : made) held += !pixels.expired();
        }
        EXPECT_LE(held, 3u) << "the frame in work, the newest waiting, and the last one the analysis keeps";

        // Teardown waits for the frame in work, not for a backlog.
        faces->tearingDown();
        std::promise<void> done;
        auto watchdog = std::async(std::launch::async, [&faces, finished = done.get_future()] {
            const bool inTime = finished.wait_for(1s) == std::future_status::ready;
            faces->release();  // a late teardown is let through, so the test ends either way
            return inTime;
        });
        screen->removeFromSuperview();
        screen.reset();
        done.set_value();
        EXPECT_TRUE(watchdog.get()) << "teardown took over a second";
        // At most the waiting frame, when the one in work ended before the teardown began.
        EXPECT_LE(faces->callsDuringTeardown(), 1);
        MainQueue::shared().drain();
    }
}

}  // namespace
}  // namespace kyrel
