// Every step's screen when the resource bundle is not where it was looked for (an installed
// prefix that moved): no view, one error under the step's own type, no camera, and a line
// that says where the bundle was looked for and how to point the SDK at it.

#include <gtest/gtest.h>

#include <functional>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/steps/autoselfie/AutoSelfie.h"
#include "kyrel/steps/biologin/BioLogin.h"
#include "kyrel/steps/document/Document.h"
#include "kyrel/steps/pose/PoseEstimation.h"
#include "kyrel/steps/pose/PoseEstimationCaptureView.h"
#include "kyrel/steps/selfie/Selfie.h"
#include "kyrel/steps/signature/Signature.h"

namespace kyrel {
namespace {

using namespace platform;

class MissingBundle : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::suppressFontconfigLeaks();
        CameraBackend::setShared(camera);
        CachesDirectory::setLocation(folder / "caches");
        AppConfigModel config;
        StepConfig step;
        std::vector<DocumentModel> documents;
        for (const char* type : {"XXX_SE_0", "XXX_PA_0", "XXX_SG_0"}) {
            DocumentVersion version;
            version.type = type;
            documents.push_back(DocumentModel{std::string("doc-") + type, std::vector<DocumentVersion>{version}});
        }
        step.documents = documents;
        config.stepConfig = std::vector<StepConfig>{step};
        AppConfigStore::shared().setAppConfiguration(config);
        // The steps are process-wide and take their guide images from the bundle when made
        // (pose) or reset (face login): the pose step is made while the bundle is still in
        // place and face login is reset once it is back, so the tests that run after these in
        // the same process find their images.
        PoseEstimation::sharedInstance();
        ResourceBundle::setLocation(gone);
    }
    void TearDown() override {
        ResourceBundle::setLocation({});
        BioLogin::sharedInstance().resetForTesting();
        MainQueue::shared().drain();
        Kyrel::sharedInstance().setDelegate(std::weak_ptr<KyrelDelegate>());
        CameraBackend::setShared(nullptr);
        CachesDirectory::setLocation({});
    }

    testing::SessionStores stores;
    testing::TempFolder folder;
    const std::filesystem::path gone = folder / "moved-prefix" / "share" / "kyrel" / "Kyrel.bundle";
    std::shared_ptr<ScriptedCamera> camera = std::make_shared<ScriptedCamera>();
};

TEST_F(MissingBundle, EveryStepReportsItsScreenUnderItsOwnTypeAndHandsOutNoView) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<View>()> start;
        const char* event;
    };
    auto bioLogin = [](BioLoginType kind) {
        auto& step = BioLogin::sharedInstance();
        step.resetForTesting();
        step.setParams("https://a", "t", "c", 1, 1, "a", kind);
        return step.start(0, nullptr);
    };
    const Case cases[] = {
        {"automatic selfie", [] { return AutoSelfie::sharedInstance().start(0, nullptr); }, "error:selfie_error:10414"},
        {"selfie", [] { return Selfie::sharedInstance().start(0, nullptr); }, "error:selfie_error:10414"},
        {"pose estimation", [] { return PoseEstimation::sharedInstance().start(0, nullptr); },
         "error:selfie_error:10414"},
        {"document",
         [] {
             Document::sharedInstance().setType("XXX_PA_0");
             return Document::sharedInstance().start(0, nullptr);
         },
         "error:document_error:10414"},
        {"signature",
         [] {
             auto& signature = Signature::sharedInstance();
             signature.resetForTesting();
             signature.setViewArea({0, 0, 100, 100});
             signature.setConfirmButtonCallback([] {});
             return signature.start(1, nullptr);
         },
         "error:signature_error:10414"},
        {"face login, automatic selfie", [&] { return bioLogin(BioLoginType::autoSelfie); },
         "error:biologin_error:10414"},
        {"face login, pose", [&] { return bioLogin(BioLoginType::poseEstimation); }, "error:biologin_error:10414"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        testing::LogCapture log;
        const auto view = c.start();
        EXPECT_FALSE(view);
        EXPECT_TRUE(host->events().empty()) << "never from inside start";
        MainQueue::shared().drain();
        EXPECT_EQ(host->events(), std::vector<std::string>{c.event});
        EXPECT_EQ(camera->openCount(), 0);
        EXPECT_TRUE(log.contains("looked for in " + gone.string())) << log.text();
        EXPECT_TRUE(log.contains("ResourceBundle::setLocation")) << log.text();
    }
    BioLogin::sharedInstance().resetForTesting();
    Signature::sharedInstance().resetForTesting();
    Document::sharedInstance().resetForTesting();
}

}  // namespace
}  // namespace kyrel
