/*
 * Tests the bio-login step end to end: builder validation, table defaults and kind checks, the two
 * capture screens, mirroring of a capture, upload against a sandbox server, and the bbox JSON.
 * BioLogin is a singleton, so the table and screen fixtures reset it before and after each test.
 * The screen fixture adds a scripted camera, a manual clock and a recording delegate. The upload
 * fixture drives a sandbox account session whose logged requests and delegate events are compared.
 */
#include "kyrel/steps/biologin/BioLogin.h"

#include <algorithm>
#include <opencv2/core.hpp>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/testsupport/ScopedManualClock.h"
#include "kyrel/steps/autoselfie/AutoSelfieCaptureView.h"
#include "kyrel/steps/pose/PoseEstimationCaptureView.h"
#include "kyrel/steps/biologin/BioLoginBuilder.h"
#include "kyrel/steps/biologin/IdfaceBbox.h"
#include "kyrel/steps/testsupport/AccountSession.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::awaitCompletion;
using namespace std::chrono_literals;

/// 64 × 32: red on the left half, blue on the right, so a mirror shows.
platform::Image halvesImage() {
    // RGBA bytes row by row, four per pixel: 64 × 32 × 4 = 8192 bytes.
    Bytes pixels;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Columns 0–31 give (255, 0, 0, 255) and columns 32–63 give (0, 0, 255, 255).
            const bool left = x < 32;
            pixels.insert(pixels.end(), {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255});
        }
    return platform::Image::fromRGBA(64, 32, std::move(pixels));
}

class BioLoginTableTest : public ::testing::Test {
  protected:
    // Resetting on both sides keeps one test's parameters, tables and captures out of the next.
    void SetUp() override { BioLogin::sharedInstance().resetForTesting(); }
    void TearDown() override { BioLogin::sharedInstance().resetForTesting(); }
};

// Each case sets a longer prefix of the required parameters and expects exactly the one line
// naming the first gap.
TEST_F(BioLoginTableTest, BuildNamesTheFirstMissingParameterAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(BioLoginBuilder&)> set;
        const char* line;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, "customer token must be set"},
        {"token only", [](auto& b) { b.setToken("t"); }, "customer id must be set"},
        {"no attempt", [](auto& b) { b.setToken("t").setCustomer("c"); }, "attempt id must be set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BioLoginBuilder builder;
        c.set(builder);
        // Captures only what build() writes.
        testing::LogCapture log;
        EXPECT_EQ(builder.build(), nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        // An unset token on the shared step shows build() returned before setParams.
        EXPECT_FALSE(BioLogin::sharedInstance().token());
    }
}

// Two builders give the same pointer, and the second build replaces every parameter, including the
// ones the first left at their defaults.
TEST_F(BioLoginTableTest, EveryBuildGivesTheSameStepWithTheLatestParameters) {
    auto* first = BioLoginBuilder().setUrl("https://a").setToken("t1").setCustomer("c1").setAttemptId("a1").build();
    auto* second = BioLoginBuilder()
                       .setUrl("https://b")
                       .setToken("t2")
                       .setCustomer("c2")
                       .setAttemptId("a2")
                       .setSource(4)
                       .setComparisonAdaptere(5)
                       .setBioLoginType(BioLoginType::poseEstimation)
                       .build();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, &BioLogin::sharedInstance());
    EXPECT_EQ(second->server(), "https://b");
    EXPECT_EQ(second->token(), "t2");
    EXPECT_EQ(second->customer_id(), "c2");
    EXPECT_EQ(second->attempt_id(), "a2");
    EXPECT_EQ(second->source(), 4);
    EXPECT_EQ(second->comparison_adapter(), 5);
    EXPECT_EQ(second->biologintype(), BioLoginType::poseEstimation);
}

TEST_F(BioLoginTableTest, TheTablesStartWithTheirDefaultsAndTakeOnlyTheRightKind) {
    auto& step = BioLogin::sharedInstance();
    // The default table sizes: 6 selfie messages, 5 selfie colors, 9 pose colors and 22 pose
    // messages.
    EXPECT_EQ(step.AutoSelfieMessages().size(), 6u);
    EXPECT_EQ(step.AutoSelfieColors().size(), 5u);
    EXPECT_EQ(step.poseEstimationColors().size(), 9u);
    EXPECT_EQ(step.poseEstimationMessages().size(), 22u);
    EXPECT_EQ(step.AutoSelfieMessages().at(autoSelfieInfoState::faceIsOk), "Lütfen sabit durun.");
    EXPECT_EQ(step.poseEstimationMessages().at(poseState::turnRight), "\u2192");
    EXPECT_EQ(step.type(), "XXX_SE_0");

    // A builder entry for the selfie kind reaches the step; the other defaults stay.
    BioLoginBuilder builder;
    builder.setToken("t").setCustomer("c").setAttemptId("a").setBioLoginType(BioLoginType::autoSelfie);
    builder.setSelfieMessages(autoSelfieInfoState::faceIsOk, "Hold still");
    builder.setPoseEstimationMessages({{poseState::next, "Next"}});  // wrong kind: dropped
    ASSERT_TRUE(builder.build());
    auto messages = step.AutoSelfieMessages();
    EXPECT_EQ(messages.at(autoSelfieInfoState::faceIsOk), "Hold still");
    EXPECT_EQ(messages.at(autoSelfieInfoState::completed), "İşlem Tamam");
    // The refused pose entry left the default in place.
    EXPECT_EQ(step.poseEstimationMessages().at(poseState::next), "Sonraki");

    // The pose kind: pose tables merge, selfie tables refuse with their line.
    step.setParams("https://a", "t", "c", 1, 1, "a", BioLoginType::poseEstimation);
    step.setPoseEstimationMessages({{poseState::next, "Next"}});
    EXPECT_EQ(step.poseEstimationMessages().at(poseState::next), "Next");
    // The size stays 22 because the merge replaced an existing key rather than adding one.
    EXPECT_EQ(step.poseEstimationMessages().size(), 22u);
    // Capturing starts here so the checked line comes from the step's refusal.
    testing::LogCapture log;
    const auto colors = step.AutoSelfieColors();
    step.setSelfieColor(autoSelfieConfigState::appFontColor, "123456");
    // Comparing with the copy taken before the call shows the refused entry changed nothing.
    EXPECT_EQ(step.AutoSelfieColors(), colors);
    EXPECT_TRUE(log.contains("Biologin type is not set as autoselfie or manual selfie"));
}

// The selfie kinds bind the automatic selfie screen for a login: no countdown and the manual
// button after one second; its photo is stored as the login's capture.
class BioLoginScreenTest : public BioLoginTableTest {
  protected:
    // The base reset runs first. Each generated frame is a uniform gray BGR image 844 rows high
    // and 390 columns wide.
    void SetUp() override {
        BioLoginTableTest::SetUp();
        testing::suppressFontconfigLeaks();
        platform::CameraBackend::setShared(camera);
        camera->setGenerator([](std::uint64_t) {
            cv::Mat bgr(844, 390, CV_8UC3, cv::Scalar(90, 90, 90));
            return platform::pixelBufferFromMat(bgr);
        });
        Kyrel::sharedInstance().setDelegate(host);
    }
    // Teardown runs in reverse: it removes the screen, drains queued main-thread work, then clears
    // the delegate and camera before resetting the step.
    void TearDown() override {
        if (screen) screen->removeFromSuperview();
        platform::MainQueue::shared().drain();
        screen.reset();
        Kyrel::sharedInstance().setDelegate(std::weak_ptr<KyrelDelegate>());
        platform::CameraBackend::setShared(nullptr);
        BioLoginTableTest::TearDown();
    }

    testing::ScopedManualClock clock;
    std::shared_ptr<platform::ScriptedCamera> camera = std::make_shared<platform::ScriptedCamera>();
    std::shared_ptr<testing::RecordingDelegate> host = std::make_shared<testing::RecordingDelegate>();
    std::shared_ptr<platform::View> screen;
};

TEST_F(BioLoginScreenTest, SelfieKindsOfferTheManualButtonAfterOneSecondAndStoreItsPhoto) {
    // Both selfie kinds must bind the same screen with the same behaviour.
    for (auto kind : {BioLoginType::autoSelfie, BioLoginType::manualSelfie}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto& step = BioLogin::sharedInstance();
        // Resetting inside the loop means the second kind's capture count starts from zero.
        step.resetForTesting();
        step.setParams("https://a", "t", "c", 1, 1, "a", kind);
        int photos = 0;
        screen = step.start(0, [&photos](const platform::Image&) { ++photos; });
        auto selfie = std::dynamic_pointer_cast<AutoSelfieCaptureView>(screen);
        ASSERT_TRUE(selfie);
        ASSERT_TRUE(camera->waitUntilStreaming(20s));
        EXPECT_FALSE(selfie->manualcropEnabled());
        // With the manual clock, advancing one second and draining runs the timer that enables the
        // manual button.
        clock.advanceAndDrain(1s);
        EXPECT_TRUE(selfie->manualcropEnabled());
        EXPECT_TRUE(selfie->lblCountDown->isHidden());

        // Pressing the button, then delivering one frame; the sync on the analysis queue waits for
        // that frame's work, and draining the main queue runs the photo callback.
        selfie->captureButtonConfig.lock()->sendActions();
        ASSERT_TRUE(camera->deliverNext());
        selfie->analysisQueue()->sync([] {});
        platform::MainQueue::shared().drain();
        EXPECT_EQ(photos, 1);
        EXPECT_EQ(step.imgSession().size(), 1u);
        // The single capture is stored under the step id 0 passed to start.
        EXPECT_EQ(step.imgSession().count(0), 1u);
        screen->removeFromSuperview();
        screen.reset();
    }
}

TEST_F(BioLoginScreenTest, ThePoseKindBindsThePoseScreenWithItsTablesAndNoVideo) {
    auto& step = BioLogin::sharedInstance();
    step.setParams("https://a", "t", "c", 1, 1, "a", BioLoginType::poseEstimation);
    // The pose count is given as the text "3" in the colors table; the screen reads it as a count
    // of 3 and builds 3 poses.
    step.setPoseEstimationColors({{poseConfigState::poseCount, "3"}});
    screen = step.start(0, nullptr);
    auto pose = std::dynamic_pointer_cast<PoseEstimationCaptureView>(screen);
    ASSERT_TRUE(pose);
    ASSERT_TRUE(camera->waitUntilStreaming(20s));
    EXPECT_FALSE(pose->videoRecording());
    EXPECT_FALSE(pose->fileUrl());
    EXPECT_EQ(pose->poseCount(), 3);
    // Keys not set keep their defaults.
    EXPECT_EQ(pose->screenConfig().at(poseConfigState::appFontColor), "ffffff");
    EXPECT_EQ(pose->mainGuides().size(), 5u);
    EXPECT_EQ(pose->poses().size(), 3u);
    // A recording screen starts its video on the first frame (which is not analysed).
    ASSERT_TRUE(camera->deliverNext());
    EXPECT_FALSE(pose->isRecording());
}

// A denied camera still yields a screen; the refusal reaches the host as the delegate event
// "error:Permission:10406".
TEST_F(BioLoginScreenTest, ARefusedCameraIsReportedAsPermission) {
    camera->setAuthorizationStatus(platform::AuthorizationStatus::denied);
    BioLogin::sharedInstance().setParams("https://a", "t", "c", 1, 1, "a", BioLoginType::autoSelfie);
    screen = BioLogin::sharedInstance().start(0, nullptr);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(host->waitFor("error:Permission:10406"));
}

// No parameters are needed to capture. The callback gets the image unchanged, while the stored
// copy is a base64 JPEG of the mirror image.
TEST_F(BioLoginTableTest, TheCaptureStoresTheMirrorAndHandsBackTheImageAsItCame) {
    auto& step = BioLogin::sharedInstance();
    std::optional<platform::Image> handed;
    step.captured(0, halvesImage(), [&](const platform::Image& image) { handed = image; });
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->pixel(0, 0)[0], 255);  // unmirrored: red on the left
    auto stored = step.imgSession();
    ASSERT_EQ(stored.size(), 1u);
    auto jpeg = base64Decode(stored.at(0));
    ASSERT_TRUE(jpeg);
    auto decoded = platform::Image::decode(*jpeg);
    ASSERT_TRUE(decoded);
    // Column 2 of the mirror comes from column 61 of the original, which is blue. The thresholds
    // leave room for JPEG loss rather than exact values.
    EXPECT_GT(decoded->pixel(2, 16)[2], 200);  // mirrored: blue on the left
    EXPECT_LT(decoded->pixel(2, 16)[0], 60);
}

TEST(IdfaceBboxTest, AbsentCornersAreLeftOut) {
    // Corners given as nullopt are omitted from the output, not written as null.
    auto encoded = kyrel::json::encode(IdfaceBbox{1, std::nullopt, 3, std::nullopt});
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, R"({"x1":1,"y1":3})");
    // A corner given as text fails to decode as an integer.
    EXPECT_FALSE(kyrel::json::decode<IdfaceBbox>(R"({"x1":"1"})").ok());
}

class BioLoginUploadTest : public testing::AccountSession {
  protected:
    /// Sets the parameters for the session's customer and the sandbox.
    void configure(const CustomerResponseModel& profile) {
        // The profile's optional token and id fall back to empty strings; an empty string still
        // counts as set for build().
        ASSERT_TRUE(BioLoginBuilder()
                        .setUrl(server->httpURL())
                        .setToken(profile.token.value_or(""))
                        .setCustomer(profile.id.value_or(""))
                        .setAttemptId("attempt-1")
                        .setSource(1)
                        .setComparisonAdaptere(2)
                        .build());
    }
    // Turns the asynchronous upload into a blocking call. Each result is recorded as an "upload:…"
    // event on the host, so its order relative to delegate errors can be checked.
    std::optional<bool> upload(const std::optional<platform::CLLocation>& location = std::nullopt) {
        std::optional<bool> out;
        awaitCompletion([&](auto done) {
            BioLogin::sharedInstance().upload(location, [&, done](std::optional<bool> ok) {
                host->record(std::string("upload:") + (ok ? (*ok ? "true" : "false") : "none"));
                out = ok;
                done();
            });
        });
        return out;
    }
    // The photo callback is null because these tests read the stored capture directly.
    void capture(std::int64_t stepId) { BioLogin::sharedInstance().captured(stepId, halvesImage(), nullptr); }
};

// One capture yields one POST to /api/login/?ln=en carrying the profile's bearer token and a valid
// signature. The body has exactly six keys, and its data array holds one entry of type 0 with the
// stored base64 image.
TEST_F(BioLoginUploadTest, ACapturePostsTheMirroredFaceWithTheBearerToken) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile && profile->token);
    configure(*profile);
    capture(0);
    const auto image = BioLogin::sharedInstance().imgSession().at(0);
    EXPECT_EQ(upload(), true);
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["raw_path"], "/api/login/?ln=en");
    EXPECT_EQ(testing::requestHeader(log[0], "Authorization"), "Bearer " + *profile->token);
    EXPECT_EQ(log[0]["signature_valid"], true);
    const auto& body = log[0]["json"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"attempt_id", "comparison_adapter", "data", "device_data", "id", "source"}));
    EXPECT_EQ(body["id"], *profile->id);
    EXPECT_EQ(body["data"], (json::array({{{"type", 0}, {"data", image}}})));
    EXPECT_EQ(body["device_data"]["os"], "iOS");
    EXPECT_EQ(body["device_data"]["carrier"], "");
    EXPECT_FALSE(body["device_data"].contains("isSSLPinningEnabled"));
    // A successful upload consumes the stored capture.
    EXPECT_TRUE(BioLogin::sharedInstance().imgSession().empty());

    // Used up: a second upload has nothing to send.
    EXPECT_EQ(upload(), false);
    expectEvents({"upload:true", "upload:false", "error:biologin_error:10404"});
    EXPECT_EQ(requests().size(), 1u);
}

// A result of true or false consumes the capture. A 500 status, an empty object or a result sent
// as text keeps it, and the host gets an error carrying the status or 10501.
TEST_F(BioLoginUploadTest, TheVerdictUsesTheCaptureUpAFailureKeepsItForAnotherTry) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile);
    configure(*profile);
    struct Case {
        const char* name;
        json reply;
        std::vector<std::string> events;
        bool kept;
    };
    const Case cases[] = {
        {"true", {{"json", {{"result", true}}}}, {"upload:true"}, false},
        {"false", {{"json", {{"result", false}}}}, {"upload:false"}, false},
        {"500", {{"status", 500}}, {"upload:false", "error:biologin_error:500"}, true},
        {"{}", {{"json", json::object()}}, {"upload:false", "error:biologin_error:10501"}, true},
        {"result as text", {{"json", {{"result", "true"}}}}, {"upload:false", "error:biologin_error:10501"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate and a reset step per case keep each case's events and captures
        // separate.
        host = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        BioLogin::sharedInstance().resetForTesting();
        configure(*profile);
        capture(3);  // any step id: the one capture is sent
        auto reply = c.reply;
        // The scripted reply is tied to the login path.
        reply["path"] = "/api/login/";
        server->scriptReply(reply);
        upload();
        expectEvents(c.events);
        EXPECT_EQ(BioLogin::sharedInstance().imgSession().size(), c.kept ? 1u : 0u);
    }
}

// A capture made before any parameters are set gives false and 10408. After a second capture,
// under another step id, two captures are stored and the host gets 10404. No request is sent, and
// both captures are kept.
TEST_F(BioLoginUploadTest, NothingIsSentWithoutExactlyOneCaptureOrWithAParameterMissing) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile);
    capture(0);
    EXPECT_EQ(upload(), false);  // no parameters yet
    configure(*profile);
    capture(1);
    EXPECT_EQ(upload(), false);
    expectEvents({"upload:false", "error:biologin_error:10408", "upload:false", "error:biologin_error:10404"});
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(BioLogin::sharedInstance().imgSession().size(), 2u);
}

TEST_F(BioLoginUploadTest, ThePlatformLocationIsMappedAsEveryUploadMapsItAndTheSandboxWantsItsOwnToken) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile);
    configure(*profile);
    capture(0);
    platform::CLLocation location;
    location.coordinate = {41.0, 29.0};
    location.altitude = 12.5;
    location.horizontalAccuracy = 5;
    location.speed = 1.5;
    EXPECT_EQ(upload(location), true);
    // A heading that was never set goes out as 0, and horizontalAccuracy is sent as accuracy. Key
    // order does not matter for JSON equality.
    EXPECT_EQ(requests()[0]["json"]["location"], (json{{"speed", 1.5},
                                                       {"heading", 0},
                                                       {"accuracy", 5.0},
                                                       {"altitude", 12.5},
                                                       {"longitude", 29.0},
                                                       {"latitude", 41.0}}));

    // Bypasses the builder to swap in a token the sandbox did not issue, so that upload is
    // answered with false.
    BioLogin::sharedInstance().setParams(server->httpURL(), "not-issued", *profile->id, 1, 2, "a", BioLoginType::autoSelfie);
    capture(0);
    EXPECT_EQ(upload(), false);
}

// Under API v1, the same route and bearer header are used as under v2.
TEST_F(BioLoginUploadTest, OnApiV1TheSameRequestGoesOut) {
    auto profile = start(ApiVersions::v1);
    ASSERT_TRUE(profile && profile->token);
    configure(*profile);
    capture(0);
    EXPECT_EQ(upload(), true);
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/login/"});
    EXPECT_EQ(testing::requestHeader(requests()[0], "Authorization"), "Bearer " + *profile->token);
}

}  // namespace
}  // namespace kyrel
