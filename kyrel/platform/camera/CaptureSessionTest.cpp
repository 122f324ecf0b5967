/*
 * Tests drive capture sessions through a scripted camera backend, or an OpenCV one, and a
 * recording consumer. They check delivery order, the portrait turn, the pixel format, the one-slot
 * mailbox that drops late frames, that no delegate call follows a stop, device discovery and
 * configuration locking, playback of a video file, and how a PixelBuffer treats bad or shared
 * buffers. Rig installs a backend as the shared one, wires input, output and delegate, and on
 * destruction stops the session before clearing the backend. Consumer records samples under its
 * own mutex and can keep its current call open to act as a busy consumer.
 */
#include "kyrel/platform/camera/CaptureSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <opencv2/imgproc.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/camera/OpenCvCamera.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/media/Mp4VideoWriter.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

// Collects delivered frames; can hold the consumer inside its first call until released.
class Consumer : public CaptureVideoDataOutputSampleBufferDelegate {
  public:
    // The queue is kept only to check that each call runs on it.
    explicit Consumer(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

    // The sample is recorded and waiters are notified before any hold, so waitFor sees a frame
    // while its call is still blocked.
    void captureOutput(CaptureVideoDataOutput&, const SampleBuffer& sample) override {
        std::unique_lock lock(mutex_);
        samples_.push_back(sample);
        // Once a single call comes off the queue this stays false for good.
        onQueue_ = onQueue_ && queue_->isCurrent();
        changed_.notify_all();
        // Bounded at 60 s so that a session that never lets go fails the test instead of hanging
        // it.
        if (hold_) changed_.wait_for(lock, 60s, [&] { return !hold_; });
        if (onFrame_) {
            // The callback is copied and run with the lock released, so it can call back into the
            // session (stopRunning) while other threads can still read samples().
            auto f = onFrame_;
            lock.unlock();
            f();
        }
    }
    // False when fewer than `count` samples arrived within 60 s.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return samples_.size() >= count; });
    }
    // Notifies so that a call held in captureOutput rechecks hold_ and returns.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    void onFrame(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        onFrame_ = std::move(f);
    }
    std::vector<SampleBuffer> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    bool allOnQueue() {
        std::lock_guard lock(mutex_);
        return onQueue_;
    }

  private:
    std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SampleBuffer> samples_;
    bool hold_ = false;
    bool onQueue_ = true;
    std::function<void()> onFrame_;
};

// A 1280×720 sensor frame: a red 100×50 block marks its top left, and the blue channel of pixel
// (row 700, column 1270) carries `index`, which must fit in a byte.
PixelBuffer landscapeFrame(int index) {
    cv::Mat bgr(720, 1280, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::rectangle(bgr, {0, 0, 100, 50}, cv::Scalar(0, 0, 255), cv::FILLED);  // marks the sensor's top left
    bgr.at<cv::Vec3b>(700, 1270) = cv::Vec3b(static_cast<uchar>(index), 0, 0);
    return *pixelBufferFromMat(bgr);
}

// Members are built in declaration order, and the consumer needs the queue made just before it.
struct Rig {
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>("camera_frame_processing_queue");
    std::shared_ptr<Consumer> consumer = std::make_shared<Consumer>(queue);
    std::shared_ptr<CaptureSession> session = CaptureSession::make();
    std::shared_ptr<CaptureVideoDataOutput> output = std::make_shared<CaptureVideoDataOutput>();

    // Without a backend the scripted camera is used; setShared comes first so that the discovery
    // finds the back wide-angle device of this backend. at(0) throws when there is none.
    explicit Rig(std::shared_ptr<CameraBackend> backend = nullptr) {
        CameraBackend::setShared(backend ? backend : camera);
        CaptureDeviceDiscoverySession discovery({CaptureDeviceType::builtInWideAngleCamera}, CaptureDevicePosition::back);
        session->addInput(CaptureDeviceInput::make(discovery.devices().at(0)));
        output->setSampleBufferDelegate(consumer, queue);
        session->addOutput(output);
        // The connection exists only once the output is in a session with an input, so the
        // orientation can only be set after addOutput.
        output->connectionWithMediaTypeVideo()->setVideoOrientation(VideoOrientation::portrait);
    }
    ~Rig() {
        session->stopRunning();
        CameraBackend::setShared(nullptr);
    }
};

// Samples are read without waiting, so the test relies on deliverNext returning only after its
// frame was handed over.
TEST(CaptureSession, ScriptedFramesArriveInOrderAsPortraitBgraOnTheDelegateQueue) {
    Rig rig;
    for (int i = 0; i < 5; ++i) rig.camera->addFrame(landscapeFrame(i));
    rig.session->startRunning();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rig.camera->deliverNext());
    // Only five frames were scripted, so a sixth delivery fails.
    EXPECT_FALSE(rig.camera->deliverNext()) << "the script is used up";
    const auto samples = rig.consumer->samples();
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_TRUE(rig.consumer->allOnQueue());
    for (int i = 0; i < 5; ++i) {
        const PixelBuffer& frame = *samples[i].imageBuffer;
        // Sequence numbers count from 0 in capture order.
        EXPECT_EQ(samples[i].sequenceNumber, static_cast<std::uint64_t>(i));
        EXPECT_EQ(frame.pixelFormat(), PixelFormat::k32BGRA);
        // A 1280×720 frame turned by 90° comes out 720 wide and 1280 tall.
        EXPECT_EQ(frame.width(), 720);
        EXPECT_EQ(frame.height(), 1280);
        // Turned clockwise: the sensor's top-left mark is now at the top right.
        const cv::Mat view = matView(frame);
        // Turned clockwise, pixel (r, c) goes to (c, 719 − r): the block's rows 0–49 and columns
        // 0–99 become rows 0–99 and columns 670–719, so (10, 700) is red, and in BGRA that is (0,
        // 0, 255, 255).
        EXPECT_EQ(view.at<cv::Vec4b>(10, 700), cv::Vec4b(0, 0, 255, 255));
        // The marker pixel (700, 1270) goes to (1270, 719 − 700) = (1270, 19); its blue byte is
        // the frame index.
        EXPECT_EQ(view.at<cv::Vec4b>(1270, 19)[0], i) << "the frame's own marker";
    }
    EXPECT_LT(samples[0].presentationTimeStamp, samples[4].presentationTimeStamp);
}

// At 200 frames per second, with the consumer held, frames pile up faster than they can be taken,
// which exercises the mailbox.
TEST(CaptureSession, RealTimeFramesDropForABusyConsumerAndNeverQueue) {
    Rig rig;
    std::mutex m;
    std::condition_variable twelveMade;
    int made = 0;
    rig.camera->setFramesPerSecond(200);
    rig.camera->setRealTime(true);
    // `index % 256` keeps the marker within a byte; the counter is guarded by `m` because the
    // generator runs on the camera's thread.
    rig.camera->setGenerator([&](std::uint64_t index) -> std::optional<PixelBuffer> {
        std::lock_guard lock(m);
        if (++made == 12) twelveMade.notify_all();
        return landscapeFrame(static_cast<int>(index % 256));
    });
    // Set before startRunning, so the very first delivered frame already blocks the consumer.
    rig.consumer->hold(true);  // the consumer sits on its first frame
    rig.session->startRunning();
    {
        std::unique_lock lock(m);
        // The 12th frame is being made, so eleven reached the session while the consumer sat
        // on the first: one waits in the mailbox, the others were dropped.
        ASSERT_TRUE(twelveMade.wait_for(lock, 60s, [&] { return made >= 12; }));
    }
    rig.consumer->hold(false);
    // Once released, the consumer also gets the frame from the slot, which makes two samples.
    ASSERT_TRUE(rig.consumer->waitFor(2));
    // Stopping first means that no further delivery changes the counters and samples read below.
    rig.session->stopRunning();
    const auto samples = rig.consumer->samples();
    EXPECT_EQ(rig.output->maxPendingFrames(), 1u) << "one slot: a newer frame replaces a waiting one";
    EXPECT_GE(rig.output->droppedFrameCount(), 8u);
    // Of sequence numbers 0–10, the slot keeps replacing its frame with a newer one, so the second
    // frame seen is a late one and not frame 1.
    EXPECT_GE(samples[1].sequenceNumber, 9u) << "the consumer's next frame is the newest, not the next";
    // Strictly increasing: frames are neither reordered nor delivered twice.
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].sequenceNumber, samples[i - 1].sequenceNumber);
}

TEST(CaptureSession, NoDelegateCallAfterStopAndStoppingFromTheFrameQueueReturns) {
    {
        SCOPED_TRACE("stopped from another thread while the consumer is busy");
        Rig rig;
        rig.camera->setGenerator([](std::uint64_t i) { return std::optional<PixelBuffer>(landscapeFrame(static_cast<int>(i))); });
        rig.session->startRunning();
        rig.consumer->hold(true);
        // deliverNext runs on its own thread so that the test can go on while that frame sits with
        // the held consumer.
        std::thread deliverer([&] { rig.camera->deliverNext(); });
        // Makes sure that a delegate call is under way before stopRunning is called.
        ASSERT_TRUE(rig.consumer->waitFor(1));
        std::thread stopper([&] { rig.session->stopRunning(); });  // waits for the call in progress
        // Whether the release comes before or after the stopper starts waiting, stopRunning may
        // return only once the held call has finished.
        rig.consumer->hold(false);
        stopper.join();
        deliverer.join();
        const std::size_t seen = rig.consumer->samples().size();
        // After stopRunning the camera gets no frame through, and no late call adds a sample.
        EXPECT_FALSE(rig.camera->deliverNext()) << "a stopped session takes no frame";
        EXPECT_EQ(rig.consumer->samples().size(), seen);
    }
    {
        SCOPED_TRACE("stopped by the consumer itself");
        Rig rig;
        rig.camera->setGenerator([](std::uint64_t i) { return std::optional<PixelBuffer>(landscapeFrame(static_cast<int>(i))); });
        // The session is captured by value; stopping it from inside the delegate call, on the
        // delegate's queue, has to return instead of waiting for itself.
        rig.consumer->onFrame([session = rig.session] { session->stopRunning(); });
        rig.session->startRunning();
        // When this returns, the consumer's stop has already run, which the next check relies on.
        ASSERT_TRUE(rig.camera->deliverNext());
        EXPECT_FALSE(rig.session->isRunning());
        EXPECT_FALSE(rig.camera->deliverNext());
        EXPECT_EQ(rig.consumer->samples().size(), 1u);
    }
    {
        SCOPED_TRACE("the consumer went away");
        Rig rig;
        rig.camera->addFrame(landscapeFrame(0));
        rig.session->startRunning();
        std::weak_ptr<Consumer> gone = rig.consumer;
        // The rig held the only strong reference; the output keeps the delegate weakly, so the
        // consumer is destroyed here.
        rig.consumer.reset();
        // The frame is still accepted and then dropped for want of a consumer.
        EXPECT_TRUE(rig.camera->deliverNext()) << "taken and dropped, no call";
        EXPECT_TRUE(gone.expired());
    }
}

TEST(CaptureSession, DevicesAreFoundByTypeAndFacingAndConfiguredOnlyUnderLock) {
    auto camera = std::make_shared<ScriptedCamera>();
    CaptureDeviceDescription tele;
    tele.uniqueID = "tele";
    tele.deviceType = CaptureDeviceType::builtInTelephotoCamera;
    // Copies of `tele` keep its other fields; the back-facing expectations below rely on the
    // default position of a description.
    CaptureDeviceDescription wide = tele;
    wide.uniqueID = "wide";
    wide.deviceType = CaptureDeviceType::builtInWideAngleCamera;
    wide.maxAvailableVideoZoomFactor = 4;
    wide.hasTorch = true;
    CaptureDeviceDescription front = wide;
    front.uniqueID = "front";
    front.position = CaptureDevicePosition::front;
    front.lockFails = true;
    // Registered as tele, wide, front: discovery must return them in the order of the requested
    // types, not in this order.
    camera->setDevices({tele, wide, front});
    CameraBackend::setShared(camera);

    auto ids = [](const CaptureDeviceDiscoverySession& d) {
        std::vector<std::string> out;
        for (const auto& device : d.devices()) out.push_back(device->uniqueID());
        return out;
    };
    const std::vector<CaptureDeviceType> order = {CaptureDeviceType::builtInWideAngleCamera,
                                                  CaptureDeviceType::builtInTelephotoCamera};
    EXPECT_EQ(ids({order, CaptureDevicePosition::back}), (std::vector<std::string>{"wide", "tele"}));
    EXPECT_EQ(ids({order, CaptureDevicePosition::front}), (std::vector<std::string>{"front"}));
    // No triple-camera description was registered, so nothing matches.
    EXPECT_TRUE(ids({{CaptureDeviceType::builtInTripleCamera}, CaptureDevicePosition::back}).empty());

    auto device = CaptureDeviceDiscoverySession(order, CaptureDevicePosition::back).devices().front();
    testing::LogCapture log;
    // Without lockForConfiguration the change is refused and logged.
    device->setVideoZoomFactor(3);
    EXPECT_EQ(device->videoZoomFactor(), 1.0) << "refused without the lock";
    EXPECT_TRUE(log.contains("needs lockForConfiguration()"));
    ASSERT_TRUE(device->lockForConfiguration());
    // 57.4 is above wide's maxAvailableVideoZoomFactor of 4 and is clamped to it.
    device->setVideoZoomFactor(57.4);
    device->setAutoFocusRangeRestriction(AutoFocusRangeRestriction::near);
    device->setTorchMode(TorchMode::on);
    device->unlockForConfiguration();
    EXPECT_EQ(device->videoZoomFactor(), 4.0) << "clamped to the device's maximum";
    EXPECT_EQ(device->autoFocusRangeRestriction(), AutoFocusRangeRestriction::near);
    EXPECT_EQ(device->torchMode(), TorchMode::on);
    std::string why;
    auto frontDevice = CaptureDeviceDiscoverySession(order, CaptureDevicePosition::front).devices().front();
    // front was built with lockFails, so the lock is refused and a reason is written into `why`.
    EXPECT_FALSE(frontDevice->lockForConfiguration(&why));
    EXPECT_FALSE(why.empty());

    // A webcam serves both facings unless the host pins it.
    auto webcam = std::make_shared<OpenCvCamera>(OpenCvCamera::Settings{});
    // Default settings list a back and a front device.
    EXPECT_EQ(webcam->deviceDescriptions().size(), 2u);
    OpenCvCamera::Settings pinned;
    pinned.pinnedPosition = CaptureDevicePosition::front;
    pinned.videoFieldOfView = 70;
    auto pinnedCamera = std::make_shared<OpenCvCamera>(pinned);
    ASSERT_EQ(pinnedCamera->deviceDescriptions().size(), 1u);
    EXPECT_EQ(pinnedCamera->deviceDescriptions()[0].position, CaptureDevicePosition::front);
    EXPECT_EQ(pinnedCamera->deviceDescriptions()[0].videoFieldOfView, 70.0f);
    CameraBackend::setShared(nullptr);
}

TEST(CaptureSession, AVideoFilePlaysUprightThroughOpenCvAndABadOneGivesNoFrames) {
    kyrel::testing::TempFolder folder;
    const auto file = folder / "clip.mp4";
    {
        Mp4VideoWriterSettings settings;
        settings.file = file;
        settings.width = 320;
        settings.height = 180;
        std::string error;
        auto writer = Mp4VideoWriter::open(settings, error);
        ASSERT_TRUE(writer) << error;
        for (int i = 0; i < 12; ++i) {
            // Each frame has its own fill so the frames differ, and a red 64×32 block marks the
            // picture's top left.
            cv::Mat bgr(180, 320, CV_8UC3, cv::Scalar(20.0 * i, 100, 200));
            cv::rectangle(bgr, {0, 0, 64, 32}, cv::Scalar(0, 0, 255), cv::FILLED);  // the picture's top left
            ASSERT_TRUE(writer->append(*pixelBufferFromMat(bgr), MediaTime(i * 33333), error)) << error;
        }
        ASSERT_TRUE(writer->finish(error)) << error;
    }
    {
        OpenCvCamera::Settings settings;
        settings.source = file.string();
        settings.loop = true;  // a loaded machine may drop frames: the clip plays until three arrive
        // The rig still asks for portrait, but this backend's frames are upright, so they are not
        // turned.
        Rig rig(std::make_shared<OpenCvCamera>(settings));
        rig.session->startRunning();
        ASSERT_TRUE(rig.consumer->waitFor(3));
        rig.session->stopRunning();
        const auto samples = rig.consumer->samples();
        // A file's frames are upright: a portrait connection takes them as they come.
        for (const auto& s : samples) {
            EXPECT_EQ(s.imageBuffer->width(), 320);
            EXPECT_EQ(s.imageBuffer->height(), 180);
            // (16, 32) lies inside the red block; the bounds on red ([2]) and blue ([0]) in BGRA
            // leave room for the video codec's losses.
            const cv::Vec4b topLeft = matView(*s.imageBuffer).at<cv::Vec4b>(16, 32);
            EXPECT_GT(topLeft[2], 200);
            EXPECT_LT(topLeft[0], 60);
        }
        EXPECT_LT(samples[0].presentationTimeStamp, samples[2].presentationTimeStamp);
    }
    {
        // A frame file that does not decode is skipped with a line; the script stays empty.
        const auto bad = folder / "frame.png";
        // Written so that the image decoder cannot read the file as a frame.
        kyrel::testing::TempFolder::write(bad, kyrel::toBytes("\x89PNG truncated"));
        ScriptedCamera camera;
        testing::LogCapture log;
        EXPECT_FALSE(camera.addFrameFromFile(bad));
        // A missing file is refused as well.
        EXPECT_FALSE(camera.addFrameFromFile(folder / "missing.png"));
        EXPECT_TRUE(log.contains("ScriptedCamera: a frame file does not decode and was skipped"));
    }
    {
        const auto bad = folder / "bad.mp4";
        // A file that is not a readable movie, so the capture does not open.
        kyrel::testing::TempFolder::write(bad, kyrel::toBytes("ftypisom but nothing else of a movie"));
        OpenCvCamera::Settings settings;
        settings.source = bad.string();
        testing::LogCapture log;
        Rig rig(std::make_shared<OpenCvCamera>(settings));
        rig.session->startRunning();
        // startRunning logs the failure and returns, so no waiting is needed before the next
        // check.
        EXPECT_TRUE(log.contains("CaptureSession: the camera could not be started"));
        EXPECT_TRUE(rig.consumer->samples().empty());
    }
}

TEST(PixelBuffer, TruncatedOrOddBuffersAreRefusedAndSharedPixelsAreNeverWritten) {
    // A 4×4 frame with a stride of 16 needs 4 × 16 = 64 bytes, so 63 are refused.
    EXPECT_FALSE(PixelBuffer::wrap(4, 4, 16, Bytes(63))) << "one byte short";
    // Four 4-byte pixels need 16 bytes per row, more than the stride of 15.
    EXPECT_FALSE(PixelBuffer::wrap(4, 4, 15, Bytes(60))) << "rows shorter than the pixels";
    EXPECT_FALSE(PixelBuffer::wrap(0, 4, 16, Bytes())) << "no width";
    EXPECT_FALSE(PixelBuffer::create(4, 4, 0x34323066)) << "a planar format";
    // A 3×2 frame needs 12 bytes per row; a stride of 13 fits them, and 2 × 13 = 26 bytes.
    auto padded = PixelBuffer::wrap(3, 2, 13, Bytes(26));
    ASSERT_TRUE(padded) << "an odd stride is fine when the rows hold the pixels";
    // The view keeps the stride as its row step instead of repacking the rows.
    EXPECT_EQ(matView(*padded).step[0], 13u);

    auto buffer = PixelBuffer::create(2, 2);
    // With the pixels held only by `buffer`, write access is granted.
    ASSERT_TRUE(buffer->lockForWriting());
    const PixelBuffer held = *buffer;
    // Once a copy shares the pixels, lockForWriting returns nullptr.
    EXPECT_EQ(buffer->lockForWriting(), nullptr) << "a held frame cannot change under its holder";
    EXPECT_TRUE(held.sharesPixelsWith(*buffer));
}

}  // namespace
}  // namespace kyrel::platform
