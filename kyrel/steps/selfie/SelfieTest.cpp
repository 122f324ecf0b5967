/*
 * Tests the manual selfie step end to end against a sandbox server and a scripted camera. Each
 * test resets the server, sets a recording delegate, feeds the same face fixture as every camera
 * frame and starts a credential session. capture() drives the real screen through start(), the
 * button and the completion, and upload() waits for the step's upload result. documentUploads()
 * and parts() read back what the server received.
 */
#include "kyrel/steps/selfie/Selfie.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <nlohmann/json.hpp>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/KyrelTestAccess.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"
#include "kyrel/steps/testsupport/StepSession.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/testsupport/ImageCompare.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/steps/selfie/SelfieCaptureView.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::RecordingDelegate;
using testing::SandboxServer;
using namespace std::chrono_literals;

std::filesystem::path fixture(const std::string& name) {
    // Without KYREL_SOURCE_DIR the fixtures are looked up relative to the working directory.
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "sandbox/fixtures" / name;
}

using testing::meanDifference;
using testing::mirrored;

class SelfieTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::suppressFontconfigLeaks();
        SandboxServer::Options options;
        options.tls = false;
        options.secret = "shh-secret";
        // One server serves the whole suite; SetUp resets its state for each test instead of
        // restarting it.
        server = new SandboxServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Resetting the server first means upload counts such as documentUploads().size() only see
        // requests from this test.
        server->control("POST", "/__sandbox/reset");
        Kyrel::sharedInstance().setDelegate(host);
        platform::CameraBackend::setShared(camera);
        auto frame = platform::Image::decode(readAll(fixture("astronaut_face.jpg")));
        ASSERT_TRUE(frame);
        photo = *frame;
        cv::Mat bgr = cv::imread(fixture("astronaut_face.jpg").string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty());
        // Every frame index yields the same fixture image, so whichever frame is newest at the
        // press, the photo can be compared with `photo`.
        camera->setGenerator([bgr](std::uint64_t) { return platform::pixelBufferFromMat(bgr); });
        startSession();
    }
    void TearDown() override {
        // Removing the screen stops its camera before the shared camera backend is cleared.
        if (screen) screen->removeFromSuperview();
        screen.reset();
        platform::CameraBackend::setShared(nullptr);
        Kyrel::sharedInstance().disconnectFromSocket();
        KyrelTestAccess::reset();
    }
    static Bytes readAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void startSession() {
        ASSERT_TRUE(testing::startCredentialSession(*server));
        ASSERT_TRUE(server->waitFor(5, 1));
    }
    /// Starts the step, takes the photo with the button and waits for the step's completion.
    std::optional<platform::Image> capture(int stepId = 0) {
        auto promise = std::make_shared<std::promise<platform::Image>>();
        auto view = Selfie::sharedInstance().start(stepId, [promise](const platform::Image& image) {
            promise->set_value(image);
        });
        screen = std::dynamic_pointer_cast<SelfieCaptureView>(view);
        // Returns no image when there is no view, the camera never streams, or no frame can be
        // delivered; the caller's assertion then fails.
        if (!screen || !camera->waitUntilStreaming(20s) || !camera->deliverNext()) return std::nullopt;
        platform::MainQueue::shared().drain();  // the preview shows its newest frame
        if (auto png = platform::Renderer::render(*screen, platform::RenderOptions::atScale(1)); png.ok())
            if (auto bytes = png.value().pngData()) testing::saveArtifact("selfie-" + std::to_string(stepId) + ".png", *bytes);
        screen->captureButtonConfig.lock()->sendActions();
        screen->captureButtonConfig.lock()->sendActions();  // a second press takes no second photo
        auto future = promise->get_future();
        // Waits because encoding and the completion run on the global queue, not on this thread.
        if (future.wait_for(20s) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    std::optional<bool> upload() {
        return testing::awaitUpload([](auto done) { Selfie::sharedInstance().upload(std::nullopt, done); });
    }
    std::vector<json> documentUploads() { return testing::documentUploads(*server); }
    // Keys the multipart parts by name; emplace keeps the first part when a name repeats.
    static std::map<std::string, json> parts(const json& request) {
        std::map<std::string, json> out;
        for (const auto& p : request["multipart"]) out.emplace(p["name"].get<std::string>(), p);
        return out;
    }

    static SandboxServer* server;
    testing::SessionStores stores;
    std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
    std::shared_ptr<platform::ScriptedCamera> camera = std::make_shared<platform::ScriptedCamera>();
    std::shared_ptr<SelfieCaptureView> screen;
    platform::Image photo;
};

SandboxServer* SelfieTest::server = nullptr;

TEST_F(SelfieTest, TheButtonPhotoIsUploadedAsTheCamerasOwnViewOnce) {
    auto delivered = capture();
    ASSERT_TRUE(delivered);
    // The step delivers the mirror-marked picture, the screen has stopped its camera, and the
    // label shows the configured capture description.
    EXPECT_EQ(delivered->orientation(), platform::ImageOrientation::upMirrored);
    EXPECT_FALSE(screen->session()->isRunning());
    EXPECT_EQ(screen->descriptionLabel.lock()->text(), "Place your face inside the oval");

    // Read before the upload, because the accepted upload must carry this value plus one in its
    // "attempt" part.
    const int attemptBefore = Selfie::sharedInstance().currentAttempt();
    ASSERT_EQ(upload(), true);
    ASSERT_TRUE(host->waitFor("step:", 2));
    auto uploads = documentUploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto fields = parts(uploads[0]);
    ASSERT_EQ(fields.count("pages"), 1u);
    EXPECT_EQ(fields["attempt"]["text"], std::to_string(attemptBefore + 1));
    EXPECT_EQ(fields["type"]["text"], "XXX_SE_0");
    EXPECT_EQ(fields["cropped"]["text"], "false");

    // The server gets the camera's view: the delivered picture shows the mirror of it.
    const std::string page = fields["pages"]["text"].get<std::string>();
    // The page is a data URL; the prefix is cut off before Base64 decoding.
    ASSERT_TRUE(page.starts_with(DocImage::dataUrlPrefix));
    auto sent = base64Decode(std::string_view(page).substr(std::string_view(DocImage::dataUrlPrefix).size()));
    ASSERT_TRUE(sent);
    auto image = platform::Image::decode(*sent);
    ASSERT_TRUE(image);
    EXPECT_LT(meanDifference(*image, photo), 8);
    // The sent image must be close to the fixture and at least twice as far from its mirror, which
    // shows the server got the unmirrored pixels.
    EXPECT_GT(meanDifference(*image, mirrored(photo)), 2 * meanDifference(*image, photo));

    // Accepted: the photo left the store, so a second upload has nothing to send.
    EXPECT_EQ(upload(), false);
    // With the store empty, the upload sends nothing, reports false and the delegate hears 10404;
    // the server still has only one upload.
    ASSERT_TRUE(host->waitFor("error:selfie_error:10404"));
    EXPECT_EQ(documentUploads().size(), 1u);
}

TEST_F(SelfieTest, ARefusedUploadKeepsThePhotoForTheRetry) {
    ASSERT_TRUE(capture());
    // The next document request answers 500, so the first upload fails and the photo must stay for
    // the second one, which succeeds and empties the store.
    server->scriptReply({{"path", "/api/v2/document"}, {"status", 500}, {"body", "boom"}});
    EXPECT_NE(upload(), true);
    EXPECT_EQ(Selfie::sharedInstance().imgSession().count(), 1u);
    EXPECT_EQ(upload(), true);
    EXPECT_EQ(Selfie::sharedInstance().imgSession().count(), 0u);
    EXPECT_EQ(documentUploads().size(), 2u);
}

TEST_F(SelfieTest, APhotoUnderAnotherPageIsNotSentAndStays) {
    // The photo is stored under page 3, but upload only sends page 0, so nothing goes out and the
    // photo stays.
    ASSERT_TRUE(capture(3));
    EXPECT_EQ(upload(), false);
    ASSERT_TRUE(host->waitFor("error:selfie_error:10404"));
    EXPECT_EQ(Selfie::sharedInstance().imgSession().count(), 1u);
    EXPECT_TRUE(documentUploads().empty());
    // The store is emptied by hand because no accepted upload removes the page-3 photo before the
    // next test.
    Selfie::sharedInstance().imgSession().reset();
}

TEST_F(SelfieTest, ACameraThatWillNotRunIsReported) {
    struct Case {
        const char* name;
        platform::AuthorizationStatus status;
        std::optional<bool> answer;
        bool noDevices;
        const char* event;
    };
    // Each case sets the authorization status, the prompt's answer and whether any device exists,
    // and expects exactly one delegate event.
    const Case cases[] = {
        {"denied", platform::AuthorizationStatus::denied, true, false, "error:Permission:10406"},
        {"refused at the prompt", platform::AuthorizationStatus::notDetermined, false, false,
         "error:Permission:10406"},
        {"no camera", platform::AuthorizationStatus::authorized, true, true, "error:selfie_error:10406"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<RecordingDelegate>();
        // A fresh recorder per case keeps events from earlier cases out of the comparison.
        Kyrel::sharedInstance().setDelegate(recorder);
        camera->setAuthorizationStatus(c.status);
        camera->setAccessAnswer(c.answer);
        if (c.noDevices) camera->setDevices({});
        auto view = Selfie::sharedInstance().start(0, [](const platform::Image&) { ADD_FAILURE(); });
        // The view is handed out even when the camera cannot run; the failure arrives only through
        // the delegate.
        ASSERT_TRUE(view);
        // The prompt's answer comes back through the main queue.
        for (int i = 0; i < 200 && recorder->count("error:") == 0; ++i)
            platform::MainQueue::shared().runFor(50ms);
        EXPECT_EQ(recorder->events(), std::vector<std::string>{c.event});
        view->removeFromSuperview();
    }
}

TEST_F(SelfieTest, AnUnreadablePhotoLeavesTheButtonUsable) {
    std::atomic<int> delivered{0};
    auto view = Selfie::sharedInstance().start(0, [&](const platform::Image&) { ++delivered; });
    screen = std::dynamic_pointer_cast<SelfieCaptureView>(view);
    ASSERT_TRUE(screen);
    // A truncated JPEG header and missing data both take the failure path; each clears the token
    // and delivers nothing.
    screen->photoOutput(Bytes{0xff, 0xd8, 0x00});
    screen->photoOutput(std::nullopt);
    EXPECT_FALSE(screen->photoToken());
    EXPECT_EQ(delivered, 0);
    // The camera keeps running after a bad photo: either it is already running or it starts
    // streaming within 20 seconds.
    EXPECT_TRUE(screen->session()->isRunning() || camera->waitUntilStreaming(20s));
}

TEST_F(SelfieTest, StartNeedsTheSelfieVersionButNotItsDocumentId) {
    AppConfigModel config;
    StepConfig step;
    DocumentModel document;  // no id
    DocumentVersion version;
    version.type = "XXX_SE_0";
    document.versions = std::vector<DocumentVersion>{version};
    step.documents = std::vector<DocumentModel>{document};
    config.stepConfig = std::vector<StepConfig>{step};
    AppConfigStore::shared().setAppConfiguration(config);
    // The upload type is changed, yet start() still finds the version, because the lookup asks for
    // "XXX_SE_0" and not for the type; the type is restored afterwards.
    Selfie::sharedInstance().setType("XXX_ID_0");
    auto view = Selfie::sharedInstance().start(0, [](const platform::Image&) {});
    EXPECT_TRUE(view);
    if (view) view->removeFromSuperview();
    Selfie::sharedInstance().setType("XXX_SE_0");

    // An empty configuration has no selfie version, so start() hands out no view.
    AppConfigStore::shared().setAppConfiguration(AppConfigModel{});
    EXPECT_FALSE(Selfie::sharedInstance().start(0, [](const platform::Image&) {}));
}

}  // namespace
}  // namespace kyrel
