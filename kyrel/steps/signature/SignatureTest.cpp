/*
 * Tests the shared signature step end to end: each test starts a pad in kArea through startPad,
 * drives it with simulated touches, confirms with capture and uploads to the sandbox that session_
 * provides, then checks the pages, the attempt numbers and the events the host recorded. The step
 * is a singleton that is never destroyed, so SetUp and TearDown reset it, the screen (at scale 1)
 * and the delegate; otherwise held signatures and attempt counts would carry over from one test to
 * the next. Uploads are awaited through a promise that keeps only the first completion, and the
 * test checks that the completion ran exactly once.
 */
#include "kyrel/steps/signature/Signature.h"

#include <future>

#include <gtest/gtest.h>

#include "kyrel/base/Base64.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/StepFixtures.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/platform/ui/TouchInput.h"
#include "kyrel/steps/testsupport/StepSession.h"

namespace kyrel {
namespace {

using platform::CLLocation;
using platform::Image;
using platform::Point;
using platform::Rect;

// The area in screen points: origin (20, 200), 350 wide and 300 high. Every stroke below starts
// inside it, for example at (60, 260).
constexpr Rect kArea{20, 200, 350, 300};

// The completion may run on the network layer's thread, so the promise and the call counter are
// shared_ptrs captured by value. They stay alive for as long as the lambda does, whichever thread
// runs it.
std::optional<bool> awaitUpload(Signature& step, const std::optional<CLLocation>& location = std::nullopt) {
    auto done = std::make_shared<std::promise<std::optional<bool>>>();
    auto future = done->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    step.upload(location, [done, calls](std::optional<bool> ok) {
        // fetch_add returns the count before the increment, so only the first call sets the value;
        // setting a promise twice throws. A second call still shows up in the count check below.
        if (calls->fetch_add(1) == 0) done->set_value(ok);
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(calls->load(), 1);
    return future.get();
}

class SignatureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::Screen::main().resetForTesting();
        platform::Screen::main().setScale(1);
        Signature::sharedInstance().resetForTesting();
        delegate_ = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(delegate_);
    }
    void TearDown() override {
        Kyrel::sharedInstance().removeDelegate();
        Signature::sharedInstance().resetForTesting();
        platform::Screen::main().resetForTesting();
    }
    // Both the area and the confirm-button callback are set before start, because start throws
    // without either of them. The fixture counts enable calls and records each confirmed
    // signature's number.
    std::shared_ptr<SignatureVC> startPad(std::int64_t stepId, std::vector<Image>* completions) {
        auto& step = Signature::sharedInstance();
        step.setViewArea(kArea);
        step.setConfirmButtonCallback([this] { ++enableCalls_; });
        step.setOnConfirmPressedCallback([this](const Image&, std::int64_t n) { confirmed_.push_back(n); });
        return step.start(stepId, [completions](const Image& image) { completions->push_back(image); });
    }
    // A drag split into 10 steps; as the stroke test shows, each step adds one point.
    static void stroke(const std::shared_ptr<SignatureVC>& pad, Point from, Point to) {
        platform::TouchInput input(pad);
        input.drag(from, to, 10);
    }
    // A session whose configuration has a "XXX_SG_0" document version, which start needs before it
    // returns a pad.
    testing::StepSession session_{{"XXX_SG_0"}};
    std::shared_ptr<testing::RecordingDelegate> delegate_;
    int enableCalls_ = 0;
    std::vector<std::int64_t> confirmed_;
};

TEST_F(SignatureTest, StartChecksTheAreaFirstThenTheCallback) {
    auto& step = Signature::sharedInstance();
    EXPECT_EQ(&Kyrel::sharedInstance().signature(), &step);
    try {
        step.start(1, nullptr);
        FAIL();
    } catch (const Errors& e) {
        EXPECT_EQ(e, Errors::viewAreaMustGiven);
    }
    step.setViewArea(kArea);
    try {
        step.start(1, nullptr);
        FAIL();
    } catch (const Errors& e) {
        EXPECT_EQ(e, Errors::enableCallbackMustSet);
    }
    step.setConfirmButtonCallback([] {});
    // A null completion is accepted here because nothing is captured.
    EXPECT_TRUE(step.start(1, nullptr));
    // A configuration without the signature version: no pad, and the earlier one is retired.
    AppConfigStore::shared().setAppConfiguration(AppConfigModel{std::nullopt, std::vector<StepConfig>{}});
    EXPECT_FALSE(step.start(1, nullptr));
    // The failed start left no pad, so capture stores nothing and the count stays 0.
    step.capture();
    EXPECT_EQ(step.getCountofSignatures(), 0);
    AppConfigStore::shared().resetForTesting();
    // After the store reset there is no configuration at all, which also gives no pad.
    EXPECT_FALSE(step.start(1, nullptr));
}

TEST_F(SignatureTest, AMatchingDocumentWithoutAnIdStartsLikeAnyOther) {
    auto& store = AppConfigStore::shared();
    store.setAppConfiguration(testing::withoutDocumentIds(*store.appConfiguration()));
    std::vector<Image> done;
    EXPECT_TRUE(startPad(1, &done));
}

TEST_F(SignatureTest, StrokesFollowTheFingerAndTellTheHost) {
    std::vector<Image> done;
    auto pad = startPad(1, &done);
    ASSERT_TRUE(pad);
    auto canvas = pad->signCanvas.lock();
    ASSERT_TRUE(canvas);
    platform::TouchInput input(pad);
    // The tap calls touchesBegan, which opens an empty stroke, but never calls touchesMoved, so
    // signatureDone and the host's callback never run.
    input.tap({100, 300});  // a tap: a stroke without points, no callback
    ASSERT_EQ(canvas->lines().size(), 1u);
    EXPECT_TRUE(canvas->lines()[0].points.empty());
    EXPECT_EQ(enableCalls_, 0);
    stroke(pad, {60, 260}, {300, 420});
    ASSERT_EQ(canvas->lines().size(), 2u);
    EXPECT_EQ(canvas->lines()[1].points.size(), 10u);  // one per move; the lift adds none
    EXPECT_EQ(canvas->lines()[1].strokeWidth, 3.f);
    // Each of the 10 moves calls the host once, so there are at least 10 calls.
    EXPECT_GE(enableCalls_, 10);
    // Canvas coordinates: the pad sits at the area, the canvas 8 points into it.
    EXPECT_EQ(canvas->lines()[1].points.back(), (Point{300 - 28, 420 - 208}));
    Signature::sharedInstance().clear();
    EXPECT_TRUE(canvas->lines().empty());
}

TEST_F(SignatureTest, TwoCapturesCallBackOneAndTwoAndCompleteOnTheSecond) {
    std::vector<Image> done;
    // With stepId 2 the completion starts at the second confirmed signature, so the first capture
    // only numbers it as 1.
    auto pad = startPad(2, &done);
    ASSERT_TRUE(pad);
    auto& step = Signature::sharedInstance();
    stroke(pad, {60, 260}, {300, 420});
    step.capture();
    EXPECT_EQ(confirmed_, std::vector<std::int64_t>{1});
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(pad->signCanvas.lock()->lines().empty());
    stroke(pad, {60, 420}, {300, 260});
    step.capture();
    EXPECT_EQ(confirmed_, (std::vector<std::int64_t>{1, 2}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(step.getCountofSignatures(), 2);
    // The snapshot covers the whole screen at its scale, opaque: white around the pad.
    EXPECT_EQ(done[0].width(), 390);
    EXPECT_EQ(done[0].height(), 844);
    const auto& rgba = done[0].data();
    std::size_t transparent = 0;
    // In RGBA every fourth byte, starting at index 3, is alpha. Any value below 255 counts as a
    // transparent pixel.
    for (std::size_t i = 3; i < rgba.size(); i += 4) transparent += rgba[i] != 255;
    EXPECT_EQ(transparent, 0u);
    EXPECT_EQ(rgba[0], 255) << "white in the corner, outside the pad";
}

TEST_F(SignatureTest, UploadSendsWhiteJpegsDarkAlongTheStrokes) {
    std::vector<Image> done;
    auto pad = startPad(2, &done);
    auto& step = Signature::sharedInstance();
    // The page is the whole screen, so the probes use screen coordinates. This stroke runs along y
    // 300 from x 60 to 300, so (180, 300) lies on it; the second stroke runs along x 100 from y
    // 250 to 450, so (100, 350) lies on it.
    stroke(pad, {60, 300}, {300, 300});
    step.capture();
    stroke(pad, {100, 250}, {100, 450});
    step.capture();
    EXPECT_EQ(awaitUpload(step, CLLocation{{41.0, 29.0}, 10, 5, 1}), std::optional<bool>(true));
    auto uploads = session_.documentUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(testing::StepSession::parts(uploads[0], "attempt"), std::vector<std::string>{"1"});
    EXPECT_EQ(testing::StepSession::parts(uploads[0], "type"), std::vector<std::string>{"XXX_SG_0"});
    auto pages = testing::StepSession::parts(uploads[0], "pages");
    ASSERT_EQ(pages.size(), 2u);
    const std::string prefix = "data:image/jpeg;base64,";
    struct Probe {
        int page;
        Point at;
        bool dark;
    };
    // The thresholds 80 and 230 leave room for JPEG noise around the strokes.
    const Probe probes[] = {{0, {180, 300}, true}, {0, {180, 380}, false}, {0, {5, 5}, false},
                            {1, {100, 350}, true}, {1, {180, 300}, false}};
    std::vector<Image> images;
    for (const auto& page : pages) {
        ASSERT_TRUE(page.starts_with(prefix));
        auto bytes = base64Decode(page.substr(prefix.size()));
        ASSERT_TRUE(bytes);
        auto image = Image::decode(*bytes);
        ASSERT_TRUE(image);
        images.push_back(*image);
    }
    for (const auto& p : probes) {
        auto px = images[p.page].pixel(static_cast<int>(p.at.x), static_cast<int>(p.at.y));
        SCOPED_TRACE(std::to_string(p.page) + " at " + std::to_string(p.at.x) + "," + std::to_string(p.at.y));
        if (p.dark)
            EXPECT_LT(px[0], 80);
        else
            EXPECT_GT(px[0], 230);
    }
    testing::saveArtifact("signature-upload-0.jpg", *images[0].jpegData(0.9));
    // The server accepted the upload, so both signatures left the store.
    EXPECT_EQ(step.getCountofSignatures(), 0);
}

TEST_F(SignatureTest, NothingGoesOutEmptyOrWithoutCustomerAndAFailureKeepsTheSignatures) {
    std::vector<Image> done;
    auto pad = startPad(1, &done);
    auto& step = Signature::sharedInstance();
    // Nothing has been captured, so no request goes out and only the 10404 report is recorded.
    EXPECT_EQ(awaitUpload(step), std::optional<bool>(false));
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"error:signature_error:10404"});

    stroke(pad, {60, 300}, {300, 300});
    step.capture();
    CustomerUtility::shared().setCustomerInfo(std::nullopt);
    EXPECT_EQ(awaitUpload(step), std::optional<bool>(false));
    EXPECT_TRUE(session_.documentUploads().empty());
    EXPECT_EQ(delegate_->count("error:signature_error:10600"), 1u);

    CustomerResponseModel profile;
    profile.id = testing::StepSession::kCustomerId;
    CustomerUtility::shared().setCustomerInfo(profile);
    // The next document request fails with status 500. The store must keep its one signature for
    // the retry.
    session_.server().scriptReply({{"path", "/api/v2/document"}, {"status", 500}, {"body", "down"}});
    EXPECT_EQ(awaitUpload(step), std::optional<bool>(false));
    EXPECT_EQ(step.getCountofSignatures(), 1);
    // The retry sends the kept signature; the refused upload counted as an attempt.
    EXPECT_EQ(awaitUpload(step), std::optional<bool>(true));
    auto uploads = session_.documentUploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(testing::StepSession::parts(uploads[1], "attempt"), std::vector<std::string>{"3"});
    EXPECT_EQ(testing::StepSession::parts(uploads[1], "pages").size(), 1u);
}

TEST_F(SignatureTest, SignaturesAfterAnUploadAreSentOnceDespiteTheirKeys) {
    std::vector<Image> done;
    // With stepId 0 every capture completes, which makes the three captures give three images.
    auto pad = startPad(0, &done);
    auto& step = Signature::sharedInstance();
    stroke(pad, {60, 300}, {300, 300});
    step.capture();
    ASSERT_EQ(awaitUpload(step), std::optional<bool>(true));
    // Numbering continues at 1 after the upload: the store's keys no longer start at 0.
    stroke(pad, {60, 300}, {300, 300});
    step.capture();
    stroke(pad, {60, 300}, {300, 320});
    step.capture();
    EXPECT_EQ(done.size(), 3u);
    ASSERT_EQ(awaitUpload(step), std::optional<bool>(true));
    auto uploads = session_.documentUploads();
    ASSERT_EQ(uploads.size(), 2u);
    // Only the two signatures captured after the first upload are sent; the one already accepted
    // is not sent again.
    EXPECT_EQ(testing::StepSession::parts(uploads[1], "pages").size(), 2u);
}

TEST_F(SignatureTest, AVeryLongStrokeDrawsWithoutTrouble) {
    std::vector<Image> done;
    auto pad = startPad(1, &done);
    platform::TouchInput input(pad);
    input.touchDown(0, {60, 260});
    // Ten thousand moves zigzag inside the pad; each adds one point to the single stroke, and the
    // pad must still render.
    for (int i = 0; i < 10000; ++i) input.touchMove(0, {60.0 + (i % 300), 260.0 + (i % 7) * 20});
    input.touchUp(0, {60, 260});
    auto image = platform::Renderer::render(*pad);
    ASSERT_TRUE(image.ok());
    testing::saveArtifact("signature-pad.png", *image->pngData());
    EXPECT_EQ(pad->signCanvas.lock()->lines()[0].points.size(), 10000u);
}

}  // namespace
}  // namespace kyrel
