/*
 * Exercises IDCaptureView end to end through a scripted back camera, a manual clock and a
 * recording host delegate, all installed as process-wide shared objects in the fixture's SetUp and
 * removed in TearDown. Each test builds the screen with bind(), pushes frames through the camera
 * one at a time with feed(), and turns the main queue after each frame, since rectangle results,
 * timers and notifications are handled there. Delegate events and completion calls land in one
 * ordered events list, so a test can check both what was reported and in what order. The cases
 * cover automatic and manual capture, races between the two, MRZ delivery, the hologram gate,
 * video recording, error reporting, scan-area geometry, zoom, styling and rotation.
 */
#include "kyrel/capture/IDCaptureView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <fstream>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/testsupport/CardFrames.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/mrz/MrzLineAccumulator.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/dispatch/Timer.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/DetectorModel.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/platform/ui/Layer.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/platform/vision/ObjectDetector.h"
#include "kyrel/platform/vision/TextRecognizer.h"

namespace kyrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// The synthetic cards, rendered once per test program (Cairo and the warp are slow under ASan).
const PixelBuffer& frontFrame() {
    static const PixelBuffer frame = testing::bufferOf(testing::renderCardFrame(testing::renderCardFront()).bgr);
    return frame;
}
const PixelBuffer& backFrame() {
    static const PixelBuffer frame = testing::bufferOf(testing::renderCardFrame(testing::renderCardBack()).bgr);
    return frame;
}
const PixelBuffer& tableFrame() {
    // The table frame is 1080 × 1920, the portrait frame size that the acceptance-area test uses
    // for its geometry.
    static const PixelBuffer frame = testing::bufferOf(testing::renderTable(cv::Size(1080, 1920), 3));
    return frame;
}

// Builds a version whose steps are two default-constructed models; steps is optional, so a case
// can reset it to leave the version with no steps at all.
DocumentVersion cardVersion(std::optional<float> ratio = 0.63f, std::string type = "ID_CARD") {
    DocumentVersion version;
    version.type = std::move(type);
    version.aspectRatio = ratio;
    version.steps = std::vector<DocumentStepModel>(2);
    return version;
}

// Renders the view at scale 1 and saves the PNG as a test artifact; a failed ASSERT here returns
// from this helper only, and the calling test goes on.
void saveScreen(View& view, const std::string& name) {
    auto image = Renderer::render(view, RenderOptions::atScale(1));
    ASSERT_TRUE(image.ok());
    auto png = image->pngData();
    ASSERT_TRUE(png);
    EXPECT_FALSE(testing::saveArtifact(name, *png).empty());
}

// One call of the completion callback. Across these tests, isCropped is true for a side taken
// automatically and false for the manual capture.
struct Delivery {
    Image image;
    bool isCropped = false;
};

// One screen on a scripted back camera, a manual clock and a recording host delegate.
class IDCaptureViewTest : public ::testing::Test {
  public:
    // Some tests call SetUp again after replacing the camera, so every step here must be safe to
    // repeat: it installs the new camera as the shared backend and registers the host again as
    // both delegates.
    void SetUp() override {
        Screen::main().resetForTesting();
        CaptureDeviceDescription back;
        back.uniqueID = "back";
        back.hasTorch = true;
        camera->setDevices({back});
        CameraBackend::setShared(camera);
        Kyrel::sharedInstance().setDelegate(host);
        Kyrel::sharedInstance().setMRZDelegate(host);
        host->onEvent = [this](const std::string& event) { events.push_back(event); };
    }
    // The screen is removed before it is released, and removal stops the camera and its
    // notification observers, as the real-time test checks. The main queue is then drained so
    // blocks already posted run while the delegates are still set; only after that are the
    // delegates and the backend cleared.
    void TearDown() override {
        if (screen) screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
        Kyrel::sharedInstance().removeDelegates();
        CameraBackend::setShared(nullptr);
    }

    // Defaults for one bind() call. Step 0 binds the front side and step 1 the back, as the MRZ
    // tests show. A file is given only when video is recorded.
    struct Bind {
        DocumentVersion version = cardVersion();
        std::int64_t step = 0;
        std::string docID = "ID";
        bool video = false;
        bool hologram = false;
        bool mrz = false;
        std::optional<std::filesystem::path> file;
        IDCaptureView::Dependencies dependencies;
    };

    // Dependencies are set before bind() so that bind() already uses the injected recognizer or
    // model. The completion appends "completion:true" or "completion:false" to events and records
    // the delivery. The final drain runs the set-up work that bind() posted to the main queue.
    void bind(Bind b) {
        screen = IDCaptureView::make(Screen::main().bounds());
        screen->setDependencies(b.dependencies);
        screen->bind(b.version, 2, b.step, b.video, b.hologram, b.file, b.docID, 30, b.mrz,
                     [this](Image image, bool isCropped) {
                         events.push_back(std::string("completion:") + (isCropped ? "true" : "false"));
                         deliveries.push_back({image, isCropped});
                     });
        MainQueue::shared().drain();
    }

    /// Hands `count` frames to the running screen, one at a time, with the main queue's turn
    /// after each (rectangle results come back there). Stops early once something was delivered.
    int feed(const PixelBuffer& frame, int count) {
        // If the camera never starts streaming within 30 s, no frame is fed and the result is 0.
        if (!camera->waitUntilStreaming(30s)) return 0;
        int fed = 0;
        // Delivery is checked before each frame, so the count returned is the number of frames
        // that reached the screen. For example, a side taken on the 16th frame returns 16. A frame
        // that times out in deliverNext ends the loop without being counted.
        for (; fed < count && deliveries.empty(); ++fed) {
            camera->addFrame(frame);
            if (!camera->deliverNext(60s)) break;
            MainQueue::shared().drain();
        }
        return fed;
    }

    /// Waits (bounded) for a delivery that finishes on another thread (the video writer's).
    bool waitForDelivery() {
        // This runs the main queue for up to 3000 × 10 ms, that is 30 s, and stops as soon as
        // something has been delivered.
        for (int i = 0; i < 3000 && deliveries.empty(); ++i) MainQueue::shared().runFor(10ms);
        return !deliveries.empty();
    }

    // The clock is declared first, so it is constructed before the camera, host and screen and
    // destroyed after them.
    testing::ScopedManualClock clock;
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
    std::shared_ptr<testing::RecordingDelegate> host = std::make_shared<testing::RecordingDelegate>();
    std::shared_ptr<IDCaptureView> screen;
    std::vector<std::string> events;  // main queue only
    // Written only by the completion callback, like events.
    std::vector<Delivery> deliveries;
};

TEST_F(IDCaptureViewTest, FrontOfAnIdCardIsTakenAutomaticallyOnceAndTheCameraStops) {
    bind({});
    ASSERT_TRUE(camera->waitUntilStreaming(30s));
    // Scan area on a 390 × 844 screen: 310 wide, 1/0.63 as tall, 30 points below the centre.
    const Rect area = screen->scanarena()->frame();
    EXPECT_DOUBLE_EQ(area.x(), 40);
    EXPECT_DOUBLE_EQ(area.width(), 310);
    EXPECT_NEAR(area.height(), 492.06, 0.05);
    EXPECT_NEAR(area.y(), 206, 0.05);
    EXPECT_FALSE(screen->isVertical());
    ASSERT_TRUE(screen->cardAreaSubViews());
    EXPECT_EQ(screen->cardAreaSubViews()->frame(), Rect(50, 30, 145, 115));
    EXPECT_TRUE(screen->manualcropButton.lock()->isHidden());
    EXPECT_EQ(camera->openCount(), 1);

    camera->addFrame(frontFrame());
    ASSERT_TRUE(camera->deliverNext(60s));
    MainQueue::shared().drain();  // the preview shows the frame
    saveScreen(*screen, "IDCaptureView-front-scanning.png");

    // The first frame was delivered by hand above, so it is added to what feed() fed.
    const int fed = 1 + feed(frontFrame(), 40);
    ASSERT_EQ(deliveries.size(), 1u) << "after " << fed << " frames";
    EXPECT_GE(fed, 16) << "stability needs 15 shifts, that is 16 frames reaching detection";
    EXPECT_TRUE(deliveries[0].isCropped);
    const Image& image = deliveries[0].image;
    const double ratio = static_cast<double>(image.height()) / image.width();
    EXPECT_NEAR(ratio, 0.63, 0.03);
    EXPECT_GT(image.width(), 800);
    EXPECT_TRUE(screen->photoTaked());
    // Once the side is taken, the capture session is emptied and the camera stops streaming.
    EXPECT_TRUE(screen->captureSession()->inputs().empty());
    EXPECT_TRUE(screen->captureSession()->outputs().empty());
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_TRUE(screen->scanarena()->isHidden());
    saveScreen(*screen, "IDCaptureView-front-taken.png");

    // Queued rectangle results and later timer firings change nothing.
    clock.advanceAndDrain(60s);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(screen->manualcropButton.lock()->isHidden());
    EXPECT_EQ(host->count("error"), 0u);
}

TEST_F(IDCaptureViewTest, QualifyingResultsQueuedTogetherTakeTheSideOnce) {
    bind({});
    ASSERT_TRUE(camera->waitUntilStreaming(30s));
    // No turn of the main queue between frames: once the scene is stable, the rectangle result
    // of every further frame waits there, each qualifying, before the first of them runs.
    for (int i = 0; i < 24; ++i) {
        camera->addFrame(frontFrame());
        ASSERT_TRUE(camera->deliverNext(60s));
    }
    MainQueue::shared().drain();
    // Waits in case the delivery finishes off the main queue.
    ASSERT_TRUE(waitForDelivery());
    clock.advanceAndDrain(60s);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].isCropped);
}

// The manual crop is judged on the frame queue, an automatic result on the main queue: when both
// have passed their first look at the side, only one of them may take it.
TEST_F(IDCaptureViewTest, AManualCropRacingAnAutomaticResultTakesTheSideOnce) {
    bind({});
    ASSERT_TRUE(camera->waitUntilStreaming(30s));
    // Rectangle results of a stable card wait on the main queue, each qualifying.
    for (int i = 0; i < 24; ++i) {
        camera->addFrame(frontFrame());
        ASSERT_TRUE(camera->deliverNext(60s));
    }
    // The manual capture is offered and pressed before any of them runs.
    screen->selectorFunc();
    screen->manualCrop();
    // Each path logs its "manual crop" line after its first look and the blur check, just before
    // it takes the side: there each waits (bounded) until the other got as far.
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::string> there;
    // The sink runs on whichever thread logs. Each path adds its line and then blocks, for up to
    // 20 s, until both lines are present, so both paths are held at the point just before taking
    // the side. The lambda captures locals by reference; this is sound only because the previous
    // sink is restored before they go out of scope.
    LogSink previous = setLogSink([&](LogLineLevel, std::string_view line) {
        if (line != "manual crop: true" && line != "manual crop: false") return;
        std::unique_lock lock(mutex);
        there.insert(std::string(line));
        arrived.notify_all();
        arrived.wait_for(lock, 20s, [&] { return there.size() == 2; });
    });
    std::atomic<bool> frameDone{false};
    // The frame is delivered on its own thread so that this thread can keep turning the main
    // queue, where the automatic results run. That loop is bounded at 6000 × 10 ms, that is 60 s.
    std::thread frame([&] {
        camera->addFrame(frontFrame());
        EXPECT_TRUE(camera->deliverNext(60s));
        frameDone = true;
    });
    for (int i = 0; i < 6000 && !frameDone; ++i) MainQueue::shared().runFor(10ms);
    frame.join();
    setLogSink(previous);
    EXPECT_EQ(there.size(), 2u) << "the two paths never met";
    ASSERT_TRUE(waitForDelivery());
    clock.advanceAndDrain(60s);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(IDCaptureViewTest, BackWithClientMrzDeliversTheSideThenItsZoneAndNoEarlierZone) {
    // An earlier document's zone sits in the process-wide accumulator.
    const std::vector<std::string> stale = {"I<UTOX98765432<<<<<<<<<<<<<<<<", "8001014M3001012UTO<<<<<<<<<<<4",
                                            "STALE<<ZONE<<<<<<<<<<<<<<<<<<<"};
    // The stale lines are passed through checkMrz first. The expected events below contain only
    // the specimen's zone, so these earlier lines must not be reported.
    for (const auto& line : stale) checkMrz(line);
    auto recognizer = std::make_shared<ScriptedTextRecognizer>();
    // 200 scripted recognition results, as many as the frames fed below.
    for (int i = 0; i < 200; ++i) recognizer->addFrame(testing::specimenTd1Lines());
    Bind b;
    b.step = 1;
    b.mrz = true;
    b.dependencies.mrzRecognizer = recognizer;
    bind(b);
    EXPECT_EQ(screen->side(), steps::back);
    ASSERT_TRUE(screen->cardAreaSubViews());
    // With a 310-point scan area, the icon's x is 310 × 0.5 − 15 = 140.
    EXPECT_EQ(screen->cardAreaSubViews()->frame(), Rect(310 * 0.5 - 15, 50, 80, 80));
    camera->addFrame(backFrame());
    ASSERT_TRUE(camera->deliverNext(60s));
    MainQueue::shared().drain();
    saveScreen(*screen, "IDCaptureView-back-scanning.png");

    feed(backFrame(), 200);
    ASSERT_EQ(deliveries.size(), 1u);
    // The side's completion comes before its MRZ event, and no event carries the stale zone.
    EXPECT_EQ(events, (std::vector<std::string>{"completion:true", "mrz:D23145890:nil"}));
}

// No recognizer is injected here, so the screen's default recognizer reads the zone.
TEST_F(IDCaptureViewTest, OnDeviceRecogniserReadsTheBackOfTheCard) {
    Bind b;
    b.step = 1;
    b.mrz = true;
    bind(b);
    feed(backFrame(), 120);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"completion:true", "mrz:D23145890:nil"}));
}

TEST_F(IDCaptureViewTest, ManualCaptureAfterTheTimeoutTakesTheNextFrameAlsoWithAnUnreadableZone) {
    const std::vector<std::string> stale = {"I<UTOX98765432<<<<<<<<<<<<<<<<", "8001014M3001012UTO<<<<<<<<<<<4",
                                            "STALE<<ZONE<<<<<<<<<<<<<<<<<<<"};
    for (const auto& line : stale) checkMrz(line);
    auto recognizer = std::make_shared<ScriptedTextRecognizer>();
    // Every scripted result is text that is not a zone, so the zone stays unreadable.
    for (int i = 0; i < 50; ++i) recognizer->addFrame({"SMUDGED", "NOT A ZONE"});
    Bind b;
    b.step = 1;
    b.mrz = true;
    b.dependencies.mrzRecognizer = recognizer;
    bind(b);
    feed(tableFrame(), 3);
    EXPECT_TRUE(deliveries.empty());
    auto button = screen->manualcropButton.lock();
    auto outer = screen->btnCaptureOuterView.lock();
    ASSERT_TRUE(button && outer);
    // At 29 s the button is still hidden; 2 s more, 31 s in all, offers it.
    clock.advanceAndDrain(29s);
    EXPECT_TRUE(button->isHidden());
    clock.advanceAndDrain(2s);
    EXPECT_FALSE(button->isHidden());
    EXPECT_FALSE(outer->isHidden());
    EXPECT_TRUE(screen->manualcropEnabled());
    saveScreen(*screen, "IDCaptureView-manual-offered.png");

    // Resigning active restarts the countdown; the button stays offered when it fires again.
    NotificationCenter::defaultCenter().post(NotificationCenter::kWillResignActive);
    MainQueue::shared().drain();  // posted off the main queue: the screen hops there
    ASSERT_TRUE(screen->manualcropTimer());
    EXPECT_TRUE(screen->manualcropTimer()->isValid());
    clock.advanceAndDrain(31s);
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(screen->manualcropEnabled());

    // Offering the button is not enough: without a press, frames deliver nothing.
    feed(tableFrame(), 2);
    EXPECT_TRUE(deliveries.empty()) << "nothing without a press";
    button->sendActions();
    feed(tableFrame(), 1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_FALSE(deliveries[0].isCropped);
    // The scan area's share of the frame, 5 px trimmed per side.
    EXPECT_NEAR(deliveries[0].image.width(), 310 / (844.0 / 1920) - 10, 3);
    // An unreadable zone still yields an MRZ event, with nil in both fields, and the stale zone is
    // not reported.
    EXPECT_EQ(events, (std::vector<std::string>{"completion:false", "mrz:nil:nil"}));
}

TEST_F(IDCaptureViewTest, HologramGateScoresUnderTheTorchAndConfirmsOnTheMeanOfFive) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        bool withModel;
        bool confirms;
    };
    // Case one: the first five scores average 0.98, so the sixth frame confirms even though it
    // scores 0.5. Case two: a mean of 0.96 stays under 0.97 on every frame. Both cases set
    // withModel, so the model is always injected.
    const Case cases[] = {
        {"five at 0.98 confirm on the sixth", {0.98f, 0.98f, 0.98f, 0.98f, 0.98f, 0.5f}, true, true},
        {"0.96 never confirms", std::vector<float>(8, 0.96f), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<ScriptedObjectDetector>();
        for (float s : c.scores) model->addScore(s);
        Bind b;
        b.version = cardVersion(0.63f, "TUR_ID_1_NEW");
        b.hologram = true;
        if (c.withModel) b.dependencies.hologramModel = model;
        testing::LogCapture log;
        bind(b);
        EXPECT_TRUE(screen->hologramCheckActive());
        EXPECT_FALSE(screen->manualcropTimer()) << "no countdown while scoring";
        ASSERT_TRUE(camera->waitUntilStreaming(30s));
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            camera->addFrame(tableFrame());
            ASSERT_TRUE(camera->deliverNext(60s));
            MainQueue::shared().drain();
            // The torch is on while the first five scores are being gathered.
            if (c.withModel && i < 5) {
                EXPECT_EQ(screen->cameraDevice()->torchMode(), TorchMode::on);
            }
        }
        EXPECT_EQ(screen->hologramDetected(), c.confirms);
        if (c.confirms) {
            // Only confirmation starts the manual countdown. The next frame turns the torch off
            // and goes to detection.
            ASSERT_TRUE(screen->manualcropTimer()) << "the countdown starts from the confirmation";
            camera->addFrame(tableFrame());
            ASSERT_TRUE(camera->deliverNext(60s));
            EXPECT_EQ(screen->cameraDevice()->torchMode(), TorchMode::off) << "the next frame goes to detection";
        }
        EXPECT_TRUE(events.empty());
        // The fixture's TearDown handles only the last screen, so each case removes its own screen
        // and drains the queue.
        screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
    }
}

// A copy of the resource bundle holding `model` as its hologram model (nothing: none).
struct BundleWithModel {
    enum class Model { none, corrupt, real };
    explicit BundleWithModel(Model model) {
        auto original = ResourceBundle::location();
        if (!original) return;
        std::filesystem::copy(*original, folder.path(), std::filesystem::copy_options::recursive);
        std::string error;
        if (model == Model::corrupt) testing::TempFolder::write(folder / "holo.onnx", toBytes("not a model"));
        if (model == Model::real) {
            EXPECT_TRUE(testing::writeChannelMeanDetector(folder / "holo.onnx", error)) << error;
        }
        ResourceBundle::setLocation(folder.path());
    }
    // The destructor body runs before the folder member is destroyed, so the location is reset
    // before its files are removed.
    ~BundleWithModel() { ResourceBundle::setLocation({}); }
    testing::TempFolder folder;
};

// Records the messages of the errors besides their codes.
class MessageDelegate final : public testing::RecordingDelegate {
  public:
    void onError(const std::string& type, const std::vector<KyrelError>& errors) override {
        {
            std::lock_guard lock(mutex_);
            for (const auto& e : errors) messages_.push_back(e.error_message.value_or(""));
        }
        RecordingDelegate::onError(type, errors);
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

TEST_F(IDCaptureViewTest, WithoutAUsableHologramModelNoSideIsTakenAndTheHostIsToldOnce) {
    struct Case {
        const char* name;
        BundleWithModel::Model model;
        const char* message;
    };
    const Case cases[] = {
        {"no model in the bundle", BundleWithModel::Model::none,
         "Hologram check unavailable: no hologram model in the resource bundle"},
        {"a model that does not load", BundleWithModel::Model::corrupt,
         "Hologram check unavailable: the model file does not load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case's bundle is restored at the end of its own
        // iteration.
        BundleWithModel bundle(c.model);
        auto messages = std::make_shared<MessageDelegate>();
        // The host's event hook is reused so that events keeps collecting while this delegate is
        // installed.
        messages->onEvent = host->onEvent;
        Kyrel::sharedInstance().setDelegate(messages);
        Bind b;
        b.version = cardVersion(0.63f, "TUR_ID_1");
        b.hologram = true;
        bind(b);
        EXPECT_TRUE(screen->hologramCheckActive());
        EXPECT_FALSE(screen->manualcropTimer()) << "no manual capture either";
        // The missing model is reported exactly once, already at bind time, along with the case's
        // message.
        EXPECT_EQ(events, std::vector<std::string>{"error:id_error:10412"});
        EXPECT_EQ(messages->messages(), std::vector<std::string>{c.message});

        // A card that would otherwise be taken, the manual button pressed, time running out.
        screen->manualCrop();
        clock.advanceAndDrain(60s);
        EXPECT_FALSE(screen->manualcropEnabled());
        EXPECT_EQ(feed(frontFrame(), 20), 20);
        EXPECT_TRUE(deliveries.empty());
        EXPECT_FALSE(screen->photoTaked());
        EXPECT_EQ(screen->cameraDevice()->torchMode(), TorchMode::off);
        EXPECT_EQ(events.size(), 1u) << "told once";
        screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
        events.clear();
    }
}

TEST_F(IDCaptureViewTest, TheBundlesHologramModelScoresTheFrontUnderTheTorch) {
    BundleWithModel bundle(BundleWithModel::Model::real);
    Bind b;
    b.version = cardVersion(0.63f, "TUR_ID_1");
    b.hologram = true;
    bind(b);
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(camera->waitUntilStreaming(30s));
    // The model's best score is the frame's red mean: full red confirms on the sixth frame.
    static const PixelBuffer red = testing::bufferOf(cv::Mat(1280, 720, CV_8UC3, cv::Scalar(0, 0, 255)));
    for (int i = 0; i < 6; ++i) {
        // Checked before each frame: nothing is confirmed until the sixth frame has been scored.
        EXPECT_FALSE(screen->hologramDetected());
        camera->addFrame(red);
        ASSERT_TRUE(camera->deliverNext(60s));
        MainQueue::shared().drain();
        EXPECT_EQ(screen->cameraDevice()->torchMode(), TorchMode::on);
    }
    EXPECT_TRUE(screen->hologramDetected());
    EXPECT_TRUE(screen->manualcropTimer());
}

TEST(IDCaptureViewHologram, WindowHoldsFiveScoresAndTheDecisionRestsOnThoseBefore) {
    auto screen = IDCaptureView::make(Screen::main().bounds());
    // The first five calls return false because the window is not yet full. The sixth call,
    // scoring 0.0, is judged on those five at 0.97 each.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(screen->holoResult(0.97f));
    EXPECT_TRUE(screen->holoResult(0.0f)) << "a mean of exactly 0.97 confirms";
    auto other = IDCaptureView::make(Screen::main().bounds());
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(other->holoResult(1.0f));
    // Only the fifth score, so still false. The next call is judged on 1, 1, 1, 1, 0.5, mean 0.9.
    EXPECT_FALSE(other->holoResult(0.5f));
    EXPECT_FALSE(other->holoResult(1.0f)) << "mean 0.9 of the five before";
    // After these four calls the last five scores are all 1.0, so the 0.0 that follows is judged
    // on a mean of 1.0.
    for (int i = 0; i < 4; ++i) other->holoResult(1.0f);  // the 0.5 leaves the window
    EXPECT_TRUE(other->holoResult(0.0f));
}

TEST_F(IDCaptureViewTest, RecordedSideIsDeliveredOnceItsVideoIsFinished) {
    testing::TempFolder folder;
    Bind b;
    b.video = true;
    // The video file lives in a temporary folder; the side is delivered only after the writer
    // finishes, on its thread.
    b.file = folder / "3_idCapture_0.mp4";
    bind(b);
    feed(frontFrame(), 40);
    ASSERT_TRUE(waitForDelivery());
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].isCropped);
    ASSERT_TRUE(std::filesystem::exists(*b.file));
    EXPECT_GT(std::filesystem::file_size(*b.file), 1000u);
    // A finished MP4 ends with its index: the "moov" box is present.
    const Bytes mp4 = testing::TempFolder::read(*b.file);
    const std::string text(mp4.begin(), mp4.end());
    // The whole file is searched as bytes, so "moov" counts wherever it appears.
    EXPECT_NE(text.find("moov"), std::string::npos);
}

TEST_F(IDCaptureViewTest, RealTimeFramesWhileTappingAndRemovingGiveAtMostOneCompletionAndNoneAfterRemoval) {
    // Every frame the camera asks for is the front card, and once real time is on, frames stream
    // without being delivered by hand.
    camera->setGenerator([](std::uint64_t) { return std::optional<PixelBuffer>(frontFrame()); });
    bind({});
    ASSERT_TRUE(camera->waitUntilStreaming(30s));
    camera->setRealTime(true);
    // 31 s passes the countdown, so the button is offered. Five presses then follow 20 ms apart
    // while frames keep arriving.
    clock.advanceAndDrain(31s);  // manual capture offered
    for (int i = 0; i < 5; ++i) {
        screen->manualcropButton.lock()->sendActions();
        MainQueue::shared().runFor(20ms);
    }
    screen->removeFromSuperview();
    // Whatever arrives after removal, during the next 200 ms of queue running, would change this
    // count.
    const std::size_t atRemoval = deliveries.size();
    MainQueue::shared().runFor(200ms);
    EXPECT_LE(deliveries.size(), 1u);
    EXPECT_EQ(deliveries.size(), atRemoval) << "nothing is delivered after removal";
    EXPECT_FALSE(camera->isStreaming());
    // Removal must also unregister the screen's resign-active observer.
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(NotificationCenter::kWillResignActive), 0u);
}

TEST_F(IDCaptureViewTest, BadInputGivesALineOrOneErrorAndNeverACrash) {
    struct Case {
        const char* name;
        std::function<void(IDCaptureViewTest&, Bind&)> arrange;
        const char* error;  // "" for none
        const char* line;   // "" for none to check
    };
    // An empty error string means no event is expected, and an empty line string means no log line
    // is checked; the checks test the first character. Each case replaces the camera and runs
    // SetUp again before arranging, so earlier cases leave nothing behind.
    const Case cases[] = {
        {"no aspect ratio", [](auto&, Bind& b) { b.version.aspectRatio.reset(); }, "error:id_error:10411", ""},
        {"zero aspect ratio", [](auto&, Bind& b) { b.version.aspectRatio = 0.0f; }, "error:id_error:10411", ""},
        {"infinite aspect ratio", [](auto&, Bind& b) { b.version.aspectRatio = INFINITY; }, "error:id_error:10411", ""},
        {"no back camera",
         [](IDCaptureViewTest& t, Bind&) {
             CaptureDeviceDescription front;
             front.position = CaptureDevicePosition::front;
             t.camera->setDevices({front});
         },
         "error:id_error:10410", "No back camera device found."},
        {"camera cannot be opened",
         [](IDCaptureViewTest& t, Bind&) {
             CaptureDeviceDescription back;
             back.inputFails = true;
             t.camera->setDevices({back});
         },
         "error:id_error:10410", ""},
        {"access denied", [](IDCaptureViewTest& t, Bind&) { t.camera->setAuthorizationStatus(AuthorizationStatus::denied); },
         "error:Permission:10406", ""},
        {"no steps, unknown document id",
         [](auto&, Bind& b) {
             // No steps together with an unknown document id is not an error; it only logs a line.
             b.version.steps.reset();
             b.docID = "XX";
         },
         "", "no hint icon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        camera = std::make_shared<ScriptedCamera>();
        SetUp();
        Bind b;
        c.arrange(*this, b);
        testing::LogCapture log;
        bind(b);
        MainQueue::shared().drain();
        if (*c.error) {
            EXPECT_EQ(events, (std::vector<std::string>{c.error}));
        } else {
            EXPECT_TRUE(events.empty());
        }
        if (*c.line) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
        screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
    }

    // Access refused at the prompt: one report once the answer reaches the main queue.
    events.clear();
    camera = std::make_shared<ScriptedCamera>();
    SetUp();
    camera->setAuthorizationStatus(AuthorizationStatus::notDetermined);
    camera->setAccessAnswer(false);
    bind({});
    // The access prompt is answered asynchronously, so this waits up to 3000 × 10 ms for the
    // single report.
    for (int i = 0; i < 3000 && events.empty(); ++i) MainQueue::shared().runFor(10ms);
    EXPECT_EQ(events, (std::vector<std::string>{"error:Permission:10406"}));
    screen->removeFromSuperview();

    // Frames without pixels are dropped with a line.
    events.clear();
    camera = std::make_shared<ScriptedCamera>();
    SetUp();
    bind({});
    testing::LogCapture log;
    CaptureVideoDataOutput output;
    SampleBuffer noImage;
    // A sample buffer with no image buffer at all.
    screen->captureOutput(output, noImage);
    SampleBuffer truncated;
    // Wrapping only 10 bytes gives no buffer, as the next check confirms. A default PixelBuffer is
    // then used as the empty image.
    truncated.imageBuffer = PixelBuffer::wrap(100, 100, 400, Bytes(10));
    EXPECT_FALSE(truncated.imageBuffer);
    truncated.imageBuffer = PixelBuffer();
    screen->captureOutput(output, truncated);
    // Each dropped frame logs exactly one line, so there are two in all.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("\"unable to get image from sample buffer\""));
}

TEST_F(IDCaptureViewTest, MissingBundleIsOneErrorSayingWhereItWasLookedForAndNoCamera) {
    testing::TempFolder moved;
    // The path does not exist, so the bundle cannot be found.
    const auto gone = moved / "share" / "kyrel" / "Kyrel.bundle";  // an installed prefix that moved
    ResourceBundle::setLocation(gone);
    testing::LogCapture log;
    screen = IDCaptureView::make(Screen::main().bounds());
    const bool bound = screen->bind(cardVersion(), 2, 0, false, false, std::nullopt, "ID", 30, false,
                                    [this](Image, bool) { events.push_back("completion"); });
    // The location is reset right after bind(), so later tests see the default bundle again.
    ResourceBundle::setLocation({});
    EXPECT_FALSE(bound) << "not to be shown";
    // The error is posted to the main queue: nothing arrives during bind(), exactly one error
    // arrives after the drain, and the camera is never opened.
    EXPECT_TRUE(events.empty()) << "never from inside bind()";
    MainQueue::shared().drain();
    EXPECT_EQ(events, (std::vector<std::string>{"error:id_error:10414"}));
    EXPECT_EQ(camera->openCount(), 0);
    EXPECT_TRUE(log.contains(gone.string())) << log.text();
    EXPECT_TRUE(log.contains("ResourceBundle::setLocation")) << log.text();
}

TEST_F(IDCaptureViewTest, AcceptanceAreaIsTheScanAreaSeenThroughTheAspectFill) {
    bind({});
    // 1080 × 1920 frame on 390 × 844 points: scale 844/1920, the frame overflows sideways.
    const double scale = 844.0 / 1920;
    const double offset = (390 - 1080 * scale) / 2;
    auto area = screen->getAcceptanceArea(1080, 1920);
    ASSERT_TRUE(area);
    EXPECT_NEAR(area->x, (40 - offset) / scale, 1e-6);
    EXPECT_NEAR(area->width, 310 / scale, 1e-6);
    EXPECT_NEAR(area->height, 492.06 / scale, 0.2);
    // Origin at the lower left: the area's top edge is 206 points from the top.
    EXPECT_NEAR(1920 - (area->y + area->height), 206 / scale, 0.2);
    // A landscape frame is clipped to its own pixels; nothing is left of a degenerate one.
    auto clipped = screen->getAcceptanceArea(1920, 100);
    ASSERT_TRUE(clipped);
    EXPECT_GE(clipped->y, 0);
    EXPECT_LE(clipped->y + clipped->height, 100 + 1e-9);
    EXPECT_FALSE(screen->getAcceptanceArea(0, 0));
    // A screen that was never bound has no scan area, so it gives no acceptance area.
    EXPECT_FALSE(IDCaptureView::make(Screen::main().bounds())->getAcceptanceArea(1080, 1920)) << "before set-up";
}

TEST_F(IDCaptureViewTest, ZoomBringsTheDocumentToTheMinimumFocusDistanceWithinTheDevicesRange) {
    struct Case {
        const char* name;
        int minimumFocusDistance;
        double expected;
    };
    // (85.5 / 0.85) / tan(30°) ≈ 174.22 mm: the closest distance that fits the card's height.
    const Case cases[] = {
        {"focuses closer than needed", 100, 1.0},
        {"focuses too far: zoom in", 300, 300 / 174.22},
        {"beyond the maximum zoom", 100000, 16.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camera = std::make_shared<ScriptedCamera>();
        SetUp();
        CaptureDeviceDescription back;
        back.minimumFocusDistance = c.minimumFocusDistance;
        camera->setDevices({back});
        bind({});
        ASSERT_TRUE(screen->cameraDevice());
        EXPECT_NEAR(screen->cameraDevice()->videoZoomFactor(), c.expected, 0.01);
        // The autofocus range is restricted to near in every case.
        EXPECT_EQ(screen->cameraDevice()->autoFocusRangeRestriction(), AutoFocusRangeRestriction::near);
        screen->removeFromSuperview();
        screen.reset();
        MainQueue::shared().drain();
    }
}

TEST_F(IDCaptureViewTest, VerticalDocumentsAndStylingFromTheConfiguration) {
    AppConfigModel config;
    config.generalconfigs = GeneralConfig{};
    config.generalconfigs->primaryButtonBackgroundColor = "#ff0000";
    config.generalconfigs->hideLogo = true;
    config.generalconfigs->appBackground = "#003366";
    const auto previous = AppConfigUtility::shared().appConfiguration();
    // The configuration is swapped in only around bind(). It is restored right afterwards, to a
    // default model if none was set, and the expectations below still hold, so the screen reads
    // its styling during bind().
    AppConfigUtility::shared().setAppConfiguration(config);
    Bind b;
    b.version = cardVersion(1.58f);
    bind(b);
    AppConfigUtility::shared().setAppConfiguration(previous.value_or(AppConfigModel{}));
    EXPECT_TRUE(screen->isVertical());
    EXPECT_NEAR(screen->aspectRatio(), 1.58, 1e-3);
    EXPECT_FALSE(screen->cardAreaSubViews()) << "no icon on a vertical ID card";
    EXPECT_EQ(screen->manualcropButton.lock()->backgroundColor(), Color::fromHexString("ff0000", 1));
    EXPECT_EQ(screen->btnCaptureOuterView.lock()->layer().borderColor(), Color::fromHexString("ff0000", 1));
    // This view is hidden when hideLogo is set.
    EXPECT_TRUE(screen->testImage.lock()->isHidden());
    // The mask uses the configured background at alpha 0.5.
    EXPECT_EQ(screen->maskLayer()->fillColor(), Color::fromHexString("003366", 0.5));
    saveScreen(*screen, "IDCaptureView-vertical.png");
}

TEST_F(IDCaptureViewTest, AVerticalSideIsTurnedBackAQuarterTheRightWayRound) {
    // A vertical version: the card is held turned a quarter counter-clockwise, so it stands tall
    // in the portrait frame. A red block marks the top-left quarter of the card, so a turn the
    // wrong way, a half turn or a mirror each put it elsewhere.
    static const PixelBuffer turned = [] {
        cv::Mat card = testing::renderCardFront();
        // Pixels per millimetre, taking the card as 85.6 mm wide. The marker spans 4 to 28 mm
        // across and 10 to 24 mm down, in the card's upper left.
        const double mm = card.cols / 85.6;
        cv::rectangle(card, cv::Rect2d(4 * mm, 10 * mm, 24 * mm, 14 * mm), cv::Scalar(0, 0, 255), cv::FILLED);
        testing::CardFrameOptions options;
        options.rotationDegrees = -90;
        options.cardWidthFraction = 0.9;
        return testing::bufferOf(testing::renderCardFrame(card, options).bgr);
    }();
    Bind b;
    b.version = cardVersion(1.58f);
    bind(b);
    EXPECT_TRUE(screen->isVertical());
    feed(turned, 40);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(deliveries[0].isCropped) << "taken automatically";

    // upright() applies the image's orientation before the pixels are read.
    const Image side = deliveries[0].image.upright();
    EXPECT_NEAR(static_cast<double>(side.width()) / side.height(), 1.58, 0.05) << "lying, as the card reads";
    double sumX = 0, sumY = 0, red = 0;
    for (int y = 0; y < side.height(); ++y) {
        for (int x = 0; x < side.width(); ++x) {
            // Four bytes per pixel with rows packed at width × 4. The test counts a pixel as red
            // when the first byte is high and the next two are low.
            const std::uint8_t* p = side.data().data() + (static_cast<std::size_t>(y) * side.width() + x) * 4;
            if (p[0] > 180 && p[1] < 80 && p[2] < 80) {
                sumX += x;
                sumY += y;
                ++red;
            }
        }
    }
    // The marker covers 24 × 14 = 336 mm² of about 85.6 × 54.2 mm, roughly 7 %, so more than 3 %
    // must be found.
    ASSERT_GT(red, 0.03 * side.width() * side.height()) << "the marker is in the side";
    // The marker's centre lies at about 19 % of the width and 31 % of the height, so a wrong turn
    // or a mirror moves the centroid past these bounds.
    EXPECT_LT(sumX / red, side.width() * 0.4) << "the marker stays on the left";
    EXPECT_LT(sumY / red, side.height() * 0.5) << "and at the top";
}

TEST(IDCaptureViewTypes, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(types::pasaport), "PA");
    EXPECT_EQ(typesFromRawValue("VA"), types::visa);
    // Lookups by raw value are exact: a different case finds nothing.
    EXPECT_FALSE(typesFromRawValue("id"));
    EXPECT_EQ(rawValue(idCaptureInfoState::turnedLeft), "\u2190");
    EXPECT_EQ(idCaptureInfoStateFromRawValue("Tekrar Dene"), idCaptureInfoState::tryAgain);
    EXPECT_FALSE(idCaptureInfoStateFromRawValue("tekrar dene"));
}

}  // namespace
}  // namespace kyrel
