/*
 * Tests the pose-estimation step at two levels. The PoseScreen fixture drives a
 * PoseEstimationCaptureView frame by frame from a scripted camera. Each frame carries a colour
 * tag, and a scripted detector turns that tag into a face with a chosen yaw and nose offset. The
 * PoseStep fixture runs the same capture through the step against a sandbox server over real
 * sockets, then inspects the uploaded multipart parts and the stored documents. Driver delivers a
 * frame, waits for the analysis queue and then drains the main queue, so each assertion sees a
 * settled screen; a manual clock advances the success animation explicitly.
 */
#include "kyrel/steps/pose/PoseEstimation.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <fstream>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <nlohmann/json.hpp>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/RecordVideo.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/KyrelTestAccess.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"
#include "kyrel/steps/testsupport/StepSession.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/testsupport/ImageCompare.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/platform/ui/AlertController.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"
#include "sandbox/fixtures/FaceScene.h"

namespace kyrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using nlohmann::json;

// Preview size in points; faceAt normalises by these, so a 300-point-wide face is 300 / 390 ≈
// 0.769 of the width.
constexpr int kW = 390;
constexpr int kH = 844;

// Resolves paths under sandbox/fixtures relative to KYREL_SOURCE_DIR, or relative to the working
// directory when that variable is unset.
std::filesystem::path fixture(const std::string& name) {
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "sandbox/fixtures" / name;
}

// Scripted frames carry a tag in the blue channel of their top-left block, which survives the
// detector's scaling; the scripted detector answers by tag.
enum Tag { kNoFace = 0, kStraight = 20, kUp = 40, kDown = 60, kLeft = 80, kRight = 100, kOutside = 120 };

int tagOf(const PixelBuffer& frame) {
    // Reads the first channel at pixel (2, 2) and snaps it to the nearest multiple of 20, so drift
    // from scaling still maps to a tag: a value of 57 gives 57 / 20 = 2.85, which rounds to 3 and
    // so to 60 (kDown).
    return static_cast<int>(std::lround(matView(frame).at<cv::Vec4b>(2, 2)[0] / 20.0)) * 20;
}

// Maps a requested turn to the tag whose face TagFaces answers with; any value outside the listed
// cases falls through to kNoFace.
int tagFor(facePosition p) {
    switch (p) {
        case facePosition::faceStraight: return kStraight;
        case facePosition::faceUp: return kUp;
        case facePosition::faceDown: return kDown;
        case facePosition::faceLeft: return kLeft;
        case facePosition::faceRight: return kRight;
    }
    return kNoFace;
}

/// A face on the 390 × 844 preview, centred at (cx, cy), with the given angles and nose-root
/// offset d from the face edges' mean height; eyes open.
FaceObservation faceAt(double yaw, double d, double cx = 195, double cy = 422) {
    // Face box size in points, about half the preview's height.
    const double h = 400, w = 300;
    // Converts the box to normalised coordinates with y measured from the bottom; the defaults
    // give x = 45 / 390 ≈ 0.115, y = 1 − 622 / 844 ≈ 0.263, w ≈ 0.769 and h ≈ 0.474. The second
    // angle is always zero.
    return testing::scriptedFace({{(cx - w / 2) / kW, 1.0 - (cy + h / 2) / kH, w / kW, h / kH}, yaw, 0, d});
}

/// Answers each frame with the face its tag names.
class TagFaces final : public FaceLandmarkDetecting {
  public:
    // Every face sits at the preview centre except the kOutside face. Up and down differ from
    // straight only in the nose offset (0.15 and −0.05 against 0.03), and left and right differ
    // only in the sign of the yaw.
    FaceDetectionOutput detect(const PixelBuffer& frame) override {
        FaceDetectionOutput out;
        switch (tagOf(frame)) {
            case kStraight: out.faces = {faceAt(0, 0.03)}; break;
            case kUp: out.faces = {faceAt(0, 0.15)}; break;
            case kDown: out.faces = {faceAt(0, -0.05)}; break;
            case kLeft: out.faces = {faceAt(0.785, 0.03)}; break;
            case kRight: out.faces = {faceAt(-0.785, 0.03)}; break;
            // The same straight face, but centred at (40, 100) near the top-left corner, which the
            // screen treats as out of the oval.
            case kOutside: out.faces = {faceAt(0, 0.03, 40, 100)}; break;
            // kNoFace and any unrecognised tag yield an empty face list.
            default: break;
        }
        return out;
    }
};

/// TagFaces whose next detection, once `hold` is set, stops until `released` is set.
class HeldFaces final : public FaceLandmarkDetecting {
  public:
    // exchange clears the flag, so only one detection blocks per set. `held` tells the test thread
    // the detector is inside; the call then waits until the test fulfils `released`. Each promise
    // can be fulfilled only once, so one instance supports a single hold.
    FaceDetectionOutput detect(const PixelBuffer& frame) override {
        if (hold.exchange(false)) {
            held.set_value();
            released.get_future().wait();
        }
        // After any hold, detection is exactly TagFaces'.
        return faces.detect(frame);
    }
    TagFaces faces;
    // Atomic because the test thread sets it while the analysis thread reads and clears it.
    std::atomic<bool> hold{false};
    std::promise<void> held;
    std::promise<void> released;
};

// Paints a 60 × 60 top-left block with the tag in the first channel and zeros elsewhere. The block
// leaves a margin around pixel (2, 2) for scaling, and the buffer conversion's result is
// dereferenced without a check.
PixelBuffer tagged(cv::Mat bgr, int tag) {
    bgr(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(tag, 0, 0));
    return *pixelBufferFromMat(bgr);
}

// What libavformat reads back from a session video: packets, or -1 when it does not open.
int videoFrames(const std::filesystem::path& file) {
    // Counts demuxed packets, not decoded frames. The result is −1 when the file does not open or
    // its stream info cannot be read, and 0 when it opens but holds no packets.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return -1;
    // Stays −1 if stream info fails, so a file that opens but has unreadable headers still counts
    // as unopenable.
    int frames = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        frames = 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++frames;
            // Unreferencing each packet lets the single allocated packet be reused for the next
            // read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return frames;
}

/// Runs the main queue until `done` holds (bounded, generous for a loaded machine).
bool pumpUntil(const std::function<bool()>& done) {
    // At most 600 slices of 50 ms, about 30 s of main-queue time. The final check is returned, so
    // callers learn whether the condition was reached.
    for (int i = 0; i < 600 && !done(); ++i) MainQueue::shared().runFor(50ms);
    return done();
}

/// Drives a bound screen frame by frame from a scripted camera.
struct Driver {
    // Installed as the shared camera backend in each fixture's SetUp, so screens created
    // afterwards stream from it.
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::shared_ptr<PoseEstimationCaptureView> screen;
    // Written by tests and read through load() by the generator when a frame is produced.
    std::atomic<int> tag{kStraight};
    // Mid-grey BGR background at preview size; PoseStep replaces it with the resized fixture face.
    cv::Mat scene = cv::Mat(kH, kW, CV_8UC3, cv::Scalar(90, 90, 90));
    // Counts only frames delivered through frame(); direct deliverNext calls in tests leave it
    // unchanged.
    int delivered = 0;

    Driver() {
        // The scene is cloned for each frame, so painting the tag block never alters the shared
        // scene. The frame-index argument is ignored.
        camera->setGenerator([this](std::uint64_t) { return std::optional(tagged(scene.clone(), tag.load())); });
    }
    /// One camera frame through the frame queue and the analysis, then the main queue's work.
    void frame(int frameTag) {
        // Sets the tag before delivery so the generator paints it. The empty synchronous block
        // waits for the queued analysis to finish, so the drain that follows runs the main-queue
        // updates that analysis posted; draining first could miss them.
        tag = frameTag;
        ASSERT_TRUE(camera->deliverNext());
        ++delivered;
        screen->analysisQueue()->sync([] {});
        MainQueue::shared().drain();
    }
    /// `count` analysed frames (every second frame is analysed).
    void show(int frameTag, int count) {
        // Delivers twice `count` frames, so show(kStraight, 10) sends 20 frames and 10 of them are
        // analysed.
        for (int i = 0; i < 2 * count; ++i) frame(frameTag);
    }
    /// Straight until the turn is asked for, then the turn until it is done.
    void makePose(std::size_t index) {
        // Ten analysed straight frames, then nine analysed frames of the requested turn; the tests
        // rely on these counts to start a turn and to complete it.
        show(kStraight, 10);
        show(tagFor(screen->poses().at(index)), 9);
    }
    // Reads the description label through its weak pointer and assumes the screen still holds it.
    std::string text() const { return screen->descriptionLabel.lock()->text(); }
    void save(const std::string& name) {
        // Drains first so pending label and guide updates appear in the render. An artifact is
        // written only when both rendering and PNG encoding succeed.
        MainQueue::shared().drain();
        if (auto png = Renderer::render(*screen, RenderOptions::atScale(1)); png.ok())
            if (auto bytes = png.value().pngData()) testing::saveArtifact(name, *bytes);
    }
};

class PoseScreen : public ::testing::Test {
  protected:
    // The camera backend and delegate are installed before any bind, so the screen created in bind
    // streams from the driver's camera.
    void SetUp() override {
        testing::suppressFontconfigLeaks();
        CameraBackend::setShared(driver.camera);
        Kyrel::sharedInstance().setDelegate(host);
    }
    void TearDown() override {
        // Alerts are dismissed and the screen detached, and the main queue is drained while the
        // screen is still alive; only then are the screen and the shared backends released.
        AlertController::dismissAllForTesting();
        if (driver.screen) driver.screen->removeFromSuperview();
        MainQueue::shared().drain();
        driver.screen.reset();
        CameraBackend::setShared(nullptr);
        Kyrel::sharedInstance().setDelegate(std::weak_ptr<KyrelDelegate>());
    }
    // Seed 7 makes the drawn turns repeatable. The callback is guarded by the mutex, since tests
    // read its vectors from the test thread. It also records how many packets the video holds at
    // that moment, which shows whether the recording had been finished before the photo was
    // reported.
    void bind(PoseSettings settings = defaultPoseSettings(), bool recording = true,
              std::shared_ptr<FaceLandmarkDetecting> faces = std::make_shared<TagFaces>()) {
        driver.screen = std::make_shared<PoseEstimationCaptureView>(Rect(0, 0, kW, kH), std::move(faces),
                                                                    seededPoseRandom(7));
        driver.screen->bind(1, recording, folder / "1_pose_0.mp4", settings, defaultPoseMessages(), {}, {},
                            [this](const Image& image, bool cropped) {
                                std::lock_guard lock(mutex);
                                photos.push_back(image);
                                croppedFlags.push_back(cropped);
                                videoAtCallback = videoFrames(folder / "1_pose_0.mp4");
                            });
        // Binding is complete only once the scripted camera reports streaming, waiting at most 20
        // s.
        ASSERT_TRUE(driver.camera->waitUntilStreaming(20s));
    }
    std::size_t photoCount() {
        std::lock_guard lock(mutex);
        return photos.size();
    }

    testing::ScopedManualClock clock;
    testing::TempFolder folder;
    Driver driver;
    std::shared_ptr<testing::RecordingDelegate> host = std::make_shared<testing::RecordingDelegate>();
    std::mutex mutex;
    std::vector<Image> photos;
    std::vector<bool> croppedFlags;
    // −2 means the callback never ran, distinct from videoFrames' −1 for a file that does not
    // open.
    int videoAtCallback = -2;
};

TEST_F(PoseScreen, ASeededTwoTurnRunReportsThePhotoOnceAfterTheAnimationAndTheVideo) {
    bind();
    auto& screen = *driver.screen;
    EXPECT_EQ(driver.text(), "Telefonu düz tutun");
    // Before the first straight look the screen counts as halted, which is why errors raise
    // nothing yet.
    EXPECT_TRUE(screen.haltedByError());
    const auto poses = screen.poses();
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_NE(poses[0], poses[1]);
    driver.save("pose-setup.png");

    driver.show(kOutside, 10);  // before the first straight look errors raise nothing
    EXPECT_TRUE(AlertController::presentedAlerts().empty());
    EXPECT_EQ(driver.text(), "Telefonu düz tutun");

    // Ten analysed straight frames start the sequence and show the first turn's arrow text.
    driver.show(kStraight, 10);
    EXPECT_FALSE(screen.haltedByError());
    const std::map<facePosition, std::string> turnTexts{{facePosition::faceUp, "↑"},
                                                        {facePosition::faceDown, "↓"},
                                                        {facePosition::faceLeft, "←"},
                                                        {facePosition::faceRight, "→"}};
    EXPECT_EQ(driver.text(), turnTexts.at(poses[0]));
    EXPECT_TRUE(screen.mainPoseGuideView->image());
    EXPECT_TRUE(screen.secondaryGuideView.lock()->image()) << "the arrow shows with the default settings";
    driver.save("pose-guiding.png");

    // Nine analysed frames of the requested turn complete it and move to the second turn.
    driver.show(tagFor(poses[0]), 9);
    EXPECT_EQ(screen.currentPose(), 1);
    EXPECT_EQ(driver.text(), "düz bak");
    driver.makePose(1);
    EXPECT_TRUE(screen.photoToken());
    EXPECT_EQ(driver.text(), "İşlem Tamam") << "the final verdict's update keeps the completed text";
    driver.show(kStraight, 3);  // later frames are ignored
    EXPECT_EQ(photoCount(), 0u) << "the success animation is still running";
    EXPECT_TRUE(screen.isRecording());

    // 1100 ms on the manual clock runs out the success animation; the photo callback then arrives
    // asynchronously, hence the pumping.
    clock.advanceAndDrain(1100ms);
    ASSERT_TRUE(pumpUntil([&] { return photoCount() > 0; }));
    driver.save("pose-completed.png");
    // An extra 100 ms of main-queue time, so a second report would show up in the count below.
    MainQueue::shared().runFor(100ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(photos.size(), 1u);
    EXPECT_EQ(croppedFlags, std::vector<bool>{false});
    EXPECT_EQ(photos[0].width(), kW);
    // A positive packet count at callback time means the video file was already complete when the
    // photo arrived.
    EXPECT_GT(videoAtCallback, 0) << "the video was finished before the photo was reported";
    EXPECT_FALSE(screen.isRecording());
}

TEST_F(PoseScreen, AVerdictThatLandsAfterTheLastTurnLeavesTheCompletedScreen) {
    auto faces = std::make_shared<HeldFaces>();
    // Recording is off, and the held detector lets the test stop one detection mid-flight.
    bind(defaultPoseSettings(), false, faces);
    auto& screen = *driver.screen;
    driver.makePose(0);
    const int last = tagFor(screen.poses().at(1));
    // Ten more straight frames, then eight analysed frames of the last turn, leave the sequence
    // one analysed frame short of finishing.
    driver.show(kStraight, 10);
    driver.show(last, 8);  // one analysed frame short of the last turn
    driver.frame(last);    // not analysed
    // The last turn's frame stops in the detector while the next analysed frame, a face out of
    // the oval (an error verdict), waits behind it.
    faces->hold = true;
    // The analysed frame that completes the last turn, which now stops inside the detector.
    ASSERT_TRUE(driver.camera->deliverNext());
    faces->held.get_future().wait();
    // Two further frames tagged kOutside; the second of them is analysed and its error verdict
    // queues behind the held one.
    driver.tag = kOutside;
    ASSERT_TRUE(driver.camera->deliverNext());
    ASSERT_TRUE(driver.camera->deliverNext());
    // Releasing lets both verdicts land in order; the expectations show that the error arriving
    // after completion changes neither the text, the alerts nor the halted state.
    faces->released.set_value();
    screen.analysisQueue()->sync([] {});
    MainQueue::shared().drain();
    EXPECT_TRUE(screen.photoToken());
    EXPECT_EQ(driver.text(), "İşlem Tamam");
    EXPECT_TRUE(AlertController::presentedAlerts().empty());
    EXPECT_FALSE(screen.haltedByError());
    clock.advanceAndDrain(1100ms);
    ASSERT_TRUE(pumpUntil([&] { return photoCount() > 0; }));
    EXPECT_EQ(driver.text(), "İşlem Tamam");
    // The completed text stays visible after the photo is reported.
    EXPECT_FALSE(screen.descriptionLabel.lock()->isHidden());
}

TEST_F(PoseScreen, AnErrorRaisesOneAlertAndTheResetWaitsForAFreshStraightLook) {
    bind();
    auto& screen = *driver.screen;
    driver.show(kStraight, 10);
    const auto first = screen.poses();
    // Nine analysed frames of the first turn leave the screen on turn index 1.
    driver.show(tagFor(first[0]), 9);  // one turn made
    ASSERT_EQ(screen.currentPose(), 1);

    // A single analysed out-of-oval frame is enough for the error verdict.
    driver.show(kOutside, 1);
    EXPECT_TRUE(screen.haltedByError());
    EXPECT_TRUE(screen.alertBoxShowed());
    EXPECT_FALSE(screen.isRecording()) << "the error ends the recording";
    // Frames delivered up to the error; later frames are compared against the video's packet
    // count.
    const int errorAt = driver.delivered;
    // More errors while the alert is up do not add a second alert, as the size check below shows.
    driver.show(kOutside, 3);
    auto alerts = AlertController::presentedAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Başarısız");
    EXPECT_EQ(alerts[0]->message(), "Lütfen adımları dairenin içinden çıkmadan gerçekleştirin");
    EXPECT_TRUE(screen.descriptionLabel.lock()->isHidden());
    driver.save("pose-alert.png");

    // Retry resets the sequence, and the next frame shows the reset: turn index 0, a new draw and
    // the label visible again.
    ASSERT_TRUE(alerts[0]->press("Tekrar Dene"));
    driver.frame(kNoFace);
    EXPECT_EQ(screen.currentPose(), 0);
    EXPECT_FALSE(screen.alertBoxShowed());
    EXPECT_TRUE(screen.haltedByError());
    EXPECT_FALSE(screen.descriptionLabel.lock()->isHidden());
    const auto second = screen.poses();
    ASSERT_EQ(second.size(), 2u);

    // Still halted: errors raise nothing, and the old straight look no longer counts.
    driver.show(kOutside, 10);
    EXPECT_TRUE(AlertController::presentedAlerts().empty());
    // A turn shown without a fresh straight look leaves the turn index at 0.
    driver.show(tagFor(second[0]), 10);
    EXPECT_EQ(screen.currentPose(), 0);
    driver.makePose(0);
    EXPECT_FALSE(screen.haltedByError());
    EXPECT_EQ(screen.currentPose(), 1);
    driver.makePose(1);
    clock.advanceAndDrain(1100ms);
    ASSERT_TRUE(pumpUntil([&] { return photoCount() > 0; }));
    // The video holds only the frames since the error (the first of them opens it).
    const int since = driver.delivered - errorAt;
    const int frames = videoFrames(folder / "1_pose_0.mp4");
    EXPECT_GT(frames, 0);
    // Fewer packets than frames delivered since the error shows that the earlier recording was not
    // carried into this file.
    EXPECT_LT(frames, since);
}

TEST_F(PoseScreen, GoingToTheBackgroundRestartsTheSequenceAndTheRecording) {
    bind();
    auto& screen = *driver.screen;
    driver.show(kStraight, 10);
    driver.show(tagFor(screen.poses()[0]), 9);
    ASSERT_EQ(screen.currentPose(), 1);
    ASSERT_TRUE(screen.isRecording());

    // The background notification stops the recording at once, before any further frame arrives.
    NotificationCenter::defaultCenter().post(NotificationCenter::kWillResignActive);
    EXPECT_FALSE(screen.isRecording());
    // The next frame resets the turn index and opens a new recording.
    driver.frame(kNoFace);
    EXPECT_EQ(screen.currentPose(), 0);
    EXPECT_TRUE(screen.isRecording()) << "the next frame starts a new file";
    // The straight look of before does not count for the new sequence.
    driver.show(tagFor(screen.poses()[0]), 10);
    EXPECT_EQ(screen.currentPose(), 0);

    // Removing the screen finishes the recording in progress: a whole file stays.
    screen.removeFromSuperview();
    driver.screen.reset();
    ASSERT_TRUE(RecordVideo::waitForPendingWrites(folder / "1_pose_0.mp4", 30s));
    EXPECT_GT(videoFrames(folder / "1_pose_0.mp4"), 0);

    // Without a recording (the bio-login screen) the background changes nothing.
    bind(defaultPoseSettings(), false);
    driver.show(kStraight, 10);
    driver.show(tagFor(driver.screen->poses()[0]), 9);
    NotificationCenter::defaultCenter().post(NotificationCenter::kWillResignActive);
    driver.frame(kNoFace);
    EXPECT_EQ(driver.screen->currentPose(), 1);
    EXPECT_FALSE(driver.screen->isRecording());
}

TEST(PoseSequence, ThePoseCountSettingAndTheDraw) {
    struct Case {
        const char* name;
        std::optional<std::string> poseCount;
        int expected;
    };
    // Only plain positive integers are taken; absent, zero, negative, non-numeric or partly
    // numeric values all fall back to 2.
    const Case cases[] = {
        {"three", "3", 3}, {"one", "1", 1},     {"absent", std::nullopt, 2},
        {"zero", "0", 2},  {"negative", "-1", 2}, {"not a number", "two", 2}, {"trailing text", "3x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoseSettings settings;
        if (c.poseCount) settings[poseConfigState::poseCount] = *c.poseCount;
        EXPECT_EQ(poseCountSetting(settings), c.expected);
    }
    // Turns only, never two equal neighbours; the same seed draws the same sequence.
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        auto poses = drawPoses(4, seededPoseRandom(seed));
        ASSERT_EQ(poses.size(), 4u);
        for (std::size_t i = 0; i < poses.size(); ++i) {
            EXPECT_NE(poses[i], facePosition::faceStraight);
            if (i > 0) {
                EXPECT_NE(poses[i], poses[i - 1]);
            }
        }
        EXPECT_EQ(poses, drawPoses(4, seededPoseRandom(seed)));
    }
}

TEST_F(PoseScreen, TheScreenReadsThePoseCountFromTheGivenSettings) {
    PoseSettings settings = defaultPoseSettings();
    settings[poseConfigState::poseCount] = "3";
    bind(settings);
    EXPECT_EQ(driver.screen->poses().size(), 3u);
    // The first screen is detached before bind replaces it in the driver.
    driver.screen->removeFromSuperview();
    // With the key removed, the screen falls back to the default count of 2.
    settings.erase(poseConfigState::poseCount);
    bind(settings);
    EXPECT_EQ(driver.screen->poseCount(), 2);
    EXPECT_EQ(driver.screen->poses().size(), 2u);
}

TEST_F(PoseScreen, ACameraThatWillNotRunIsReportedFromTheScreen) {
    struct Case {
        const char* name;
        AuthorizationStatus status;
        std::optional<bool> answer;
        bool noDevices;
        const char* event;
    };
    const Case cases[] = {
        {"denied", AuthorizationStatus::denied, true, false, "error:Permission:10406"},
        {"refused at the prompt", AuthorizationStatus::notDetermined, false, false, "error:Permission:10406"},
        {"no camera", AuthorizationStatus::authorized, true, true, "error:selfie_error:10406"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<testing::RecordingDelegate>();
        // A fresh recorder for each case, so its event list holds only that case's event.
        Kyrel::sharedInstance().setDelegate(recorder);
        driver.camera->setAuthorizationStatus(c.status);
        driver.camera->setAccessAnswer(c.answer);
        if (c.noDevices) driver.camera->setDevices({});
        // The screen is kept local, not in the driver, and the photo callback fails the test if it
        // is ever called.
        auto screen = std::make_shared<PoseEstimationCaptureView>(Rect(0, 0, kW, kH), std::make_shared<TagFaces>());
        screen->bind(0, true, folder / "x.mp4", defaultPoseSettings(), defaultPoseMessages(), {}, {},
                     [](const Image&, bool) { ADD_FAILURE(); });
        // Waits until an error event arrives, then requires it to be the only event recorded.
        ASSERT_TRUE(pumpUntil([&] { return recorder->count("error:") > 0; }));
        EXPECT_EQ(recorder->events(), std::vector<std::string>{c.event});
        screen->removeFromSuperview();
    }
}

TEST_F(PoseScreen, FramesWithoutPixelsAndMissingGuideImagesAreHandled) {
    // A bundle with the layouts but without the turn guides.
    const auto source = ResourceBundle::location();
    ASSERT_TRUE(source);
    // Copies the layouts and every image except the turn guides: face_* files other than
    // face_straight.png, and all arrow_* files.
    const auto bundle = folder / "Kyrel.bundle";
    std::filesystem::create_directories(bundle / "images");
    std::filesystem::copy(*source / "layouts", bundle / "layouts", std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(*source / "images")) {
        const auto name = entry.path().filename().string();
        const bool turnGuide = (name.starts_with("face_") && name != "face_straight.png") || name.starts_with("arrow_");
        if (!turnGuide) std::filesystem::copy(entry.path(), bundle / "images" / name);
    }
    // The bundle location is set only around bind, which is when the screen loads its guides; it
    // is restored right after.
    ResourceBundle::setLocation(bundle);
    testing::LogCapture log;
    bind();
    ResourceBundle::setLocation({});
    EXPECT_TRUE(log.contains("Guide image missing: face_up"));
    EXPECT_EQ(driver.screen->mainGuides().count(mainGuideImages::mainGuideUp), 0u);

    // A frame without pixels is neither recorded nor classified.
    auto output = std::make_shared<CaptureVideoDataOutput>();
    // Empty sample buffers go straight to captureOutput, bypassing the scripted camera and the
    // driver's counter.
    for (int i = 0; i < 2; ++i) driver.screen->captureOutput(*output, SampleBuffer{});
    driver.screen->analysisQueue()->sync([] {});
    EXPECT_TRUE(log.contains("RecordVideo: the first frame has no pixels; the recording does not start"));
    EXPECT_FALSE(driver.screen->isRecording());

    // A turn guide, when asked for, shows nothing instead of failing.
    driver.show(kStraight, 10);
    EXPECT_FALSE(driver.screen->haltedByError());
    EXPECT_FALSE(driver.screen->mainPoseGuideView->image());
    EXPECT_FALSE(driver.screen->secondaryGuideView.lock()->image());
    EXPECT_TRUE(log.contains("pose guide image missing: face_"));
}

using testing::meanDifference;
using testing::mirrored;

// The step against the sandbox over real sockets, with the scripted camera and face backend.
class PoseStep : public ::testing::Test {
  protected:
    // One server is shared by the whole suite, over plain TCP with a fixed secret; it is created
    // with new and deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        testing::suppressFontconfigLeaks();
        testing::SandboxServer::Options options;
        options.tls = false;
        options.secret = "shh-secret";
        server = new testing::SandboxServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Clears server state so each test's upload and document counts start from zero.
        server->control("POST", "/__sandbox/reset");
        // Session videos land in the temporary folder, which is where folder / "1_pose_0.mp4" is
        // found.
        CachesDirectory::setLocation(folder.path());
        Kyrel::sharedInstance().setDelegate(host);
        CameraBackend::setShared(driver.camera);
        // An asymmetric picture (the fixture face) fills the frames.
        cv::Mat face = cv::imread(fixture("astronaut_face.jpg").string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(face.empty());
        cv::resize(face, driver.scene, cv::Size(kW, kH));
        // Screens the step creates use the tag detector and seed 11.
        PoseEstimation::sharedInstance().setScreenBackendsForTesting(std::make_shared<TagFaces>(), seededPoseRandom(11));
        startSession();
    }
    void TearDown() override {
        if (driver.screen) driver.screen->removeFromSuperview();
        MainQueue::shared().drain();
        driver.screen.reset();
        PoseEstimation::sharedInstance().setScreenBackendsForTesting(nullptr, nullptr);
        CameraBackend::setShared(nullptr);
        // After the screen is gone, the socket connection, test-visible core state and caches
        // location are reset in turn.
        Kyrel::sharedInstance().disconnectFromSocket();
        KyrelTestAccess::reset();
        CachesDirectory::setLocation({});
    }
    void startSession() {
        ASSERT_TRUE(testing::startCredentialSession(*server));
    }
    /// start(), both turns made, the success animation run out: the photo the host received.
    std::optional<Image> capture() {
        std::optional<Image> received;
        driver.screen = Kyrel::sharedInstance().poseEstimation().start(0, [&](const Image& image) { received = image; });
        if (!driver.screen || !driver.camera->waitUntilStreaming(20s)) return std::nullopt;
        driver.makePose(0);
        driver.makePose(1);
        clock.advanceAndDrain(1100ms);
        pumpUntil([&] { return received.has_value(); });
        return received;
    }
    std::optional<bool> upload() {
        // Passes nullopt as the first upload argument and blocks until the completion reports; the
        // result may be true, false or absent.
        return testing::awaitUpload([](auto done) { PoseEstimation::sharedInstance().upload(std::nullopt, done); });
    }
    std::vector<json> documentUploads() { return testing::documentUploads(*server); }

    static testing::SandboxServer* server;
    testing::ScopedManualClock clock;
    testing::SessionStores stores;
    testing::TempFolder folder;
    Driver driver;
    std::shared_ptr<testing::RecordingDelegate> host = std::make_shared<testing::RecordingDelegate>();
};

testing::SandboxServer* PoseStep::server = nullptr;

TEST_F(PoseStep, TheMirroredPhotoAndTheSessionVideoAreUploadedAndAFailedUploadIsRetriedOnce) {
    auto& step = PoseEstimation::sharedInstance();
    auto delivered = capture();
    ASSERT_TRUE(delivered);
    const auto video = folder / "1_pose_0.mp4";
    ASSERT_EQ(step.fileUrl(), video);
    const int frames = videoFrames(video);
    EXPECT_GT(frames, 0) << "libavformat reopens the session video";

    // The next document upload gets a 500 reply from the sandbox.
    server->scriptReply({{"path", "/api/v2/document"}, {"status", 500}, {"body", "boom"}});
    // NE true accepts both false and no result.
    EXPECT_NE(upload(), true);
    EXPECT_EQ(step.imgSession().count(), 1u) << "a failed upload keeps the photo";
    EXPECT_TRUE(std::filesystem::exists(video)) << "and the video, for the retry";
    // Kept to match against the size the server records for the retried video.
    const auto videoSize = std::filesystem::file_size(video);
    // The retry must produce exactly one more step event than before, within 30 s.
    const std::size_t stepsBefore = host->count("step:");
    ASSERT_EQ(upload(), true);
    EXPECT_EQ(step.imgSession().count(), 0u);
    EXPECT_TRUE(host->waitFor("step:", stepsBefore + 1, 30s));

    auto uploads = documentUploads();
    // The failed upload and the retry; only the retry's parts are inspected.
    ASSERT_EQ(uploads.size(), 2u);
    std::multimap<std::string, json> parts;
    // Parts are keyed by name, so duplicate names would show up in count().
    for (const auto& p : uploads[1]["multipart"]) parts.emplace(p["name"].get<std::string>(), p);
    ASSERT_EQ(parts.count("pages"), 1u);
    EXPECT_EQ(parts.find("type")->second["text"], "XXX_SE_0");
    EXPECT_EQ(parts.find("cropped")->second["text"], "false");
    const std::string page = parts.find("pages")->second["text"].get<std::string>();
    ASSERT_TRUE(page.starts_with(DocImage::dataUrlPrefix));
    // The page is a data URL; the prefix is stripped and the rest base64-decoded to image bytes.
    auto sent = base64Decode(std::string_view(page).substr(std::string_view(DocImage::dataUrlPrefix).size()));
    ASSERT_TRUE(sent);
    auto image = Image::decode(*sent);
    ASSERT_TRUE(image);
    // Mean pixel difference from the mirrored delivered photo must be under 8, and the difference
    // from the unmirrored photo more than twice that, so the result cannot pass on similarity
    // alone.
    const double toMirror = meanDifference(*image, mirrored(delivered->upright()));
    EXPECT_LT(toMirror, 8) << "the server gets the mirror of the delivered photo";
    EXPECT_GT(meanDifference(*image, delivered->upright()), 2 * toMirror);

    const auto documents = server->control("GET", "/__sandbox/documents");
    ASSERT_EQ(documents.size(), 1u);
    const auto& document = documents.begin().value();
    ASSERT_EQ(document["videos"].size(), 1u);
    EXPECT_EQ(document["videos"][0]["filename"], "1_pose_0.mp4");
    EXPECT_EQ(document["videos"][0]["mp4"], true);
    EXPECT_EQ(document["videos"][0]["size"], videoSize);
    // After a successful upload the local video file is gone.
    EXPECT_FALSE(std::filesystem::exists(video)) << "the accepted video is removed";

    // A second start removes a video left by the first.
    testing::TempFolder::write(video, toBytes("old video"));
    driver.screen->removeFromSuperview();
    driver.screen = step.start(0, [](const Image&) {});
    ASSERT_TRUE(driver.screen);
    EXPECT_FALSE(std::filesystem::exists(video));
}

TEST_F(PoseStep, AVideoStillBeingWrittenIsNeverSentAndANewSessionRemovesTheVideos) {
    auto& step = PoseEstimation::sharedInstance();
    ASSERT_TRUE(capture());
    const auto video = folder / "1_pose_0.mp4";
    ASSERT_TRUE(std::filesystem::exists(video));
    const Bytes finished = testing::TempFolder::read(video);

    // Another recording of the same file has begun and not ended; a file sits at the name.
    auto writer = std::make_unique<RecordVideo>(video, false);
    writer->startSession(SampleBuffer{*PixelBuffer::create(720, 1280), MediaTime{0}, 0});
    // Complete bytes sit at the path, so only the pending writer can block the upload.
    testing::TempFolder::write(video, finished);
    // A zero wait makes the upload fail at once instead of waiting for the writer.
    step.setVideoWaitForTesting(0ms);
    const std::size_t uploadsBefore = documentUploads().size();
    EXPECT_EQ(upload(), false);
    EXPECT_TRUE(host->waitFor("error:selfie_error:10413"));
    EXPECT_EQ(documentUploads().size(), uploadsBefore) << "nothing was sent";
    EXPECT_EQ(step.imgSession().count(), 1u);
    EXPECT_TRUE(std::filesystem::exists(video));

    // Once the writer let go, the upload goes.
    writer->stopRecording();
    writer.reset();
    step.setVideoWaitForTesting(RecordVideo::kPendingWait);
    ASSERT_TRUE(std::filesystem::exists(video));
    EXPECT_EQ(upload(), true);
    EXPECT_EQ(documentUploads().size(), uploadsBefore + 1);

    // A new session removes whatever session videos the previous one left.
    const auto idSide = folder / "3_idCapture_1.mp4";
    testing::TempFolder::write(video, finished);
    testing::TempFolder::write(idSide, finished);
    startSession();
    EXPECT_FALSE(std::filesystem::exists(video));
    EXPECT_FALSE(std::filesystem::exists(idSide));
}

TEST_F(PoseStep, SettersMergeKeyByKeyAndChain) {
    auto& step = Kyrel::sharedInstance().poseEstimation();
    const auto messagesBefore = step.infoMessages();
    // Default sizes of the message, screen-config and guide maps; the capture description has no
    // default message.
    EXPECT_EQ(messagesBefore.size(), 22u);
    EXPECT_EQ(messagesBefore.count(poseState::captureDescription), 0u);
    EXPECT_EQ(step.screenConfig().size(), 9u);
    EXPECT_EQ(step.mainGuides().size(), 5u);
    EXPECT_EQ(step.secondaryGuides().size(), 4u);
    // Each setter returns the step, so calls chain; setInfoMessages changes only the given key,
    // and lookStraight keeps its default.
    step.setInfoMessages({{poseState::faceIsOk, "Hold still"}}).setManualCropTimeout(5).setVideoRecording(false);
    EXPECT_EQ(step.infoMessages().at(poseState::faceIsOk), "Hold still");
    EXPECT_EQ(step.infoMessages().at(poseState::lookStraight), "düz bak");
    // The manual crop timeout setter is what timeout() reports.
    EXPECT_EQ(step.timeout(), 5);

    // Without recording the upload's video list is empty.
    driver.screen = step.start(0, [](const Image&) {});
    ASSERT_TRUE(driver.screen);
    EXPECT_FALSE(driver.screen->videoRecording());
    // The step is a shared singleton, so the defaults are restored for later tests.
    step.setInfoMessages(messagesBefore).setManualCropTimeout(30).setVideoRecording(true);
}

}  // namespace
}  // namespace kyrel
