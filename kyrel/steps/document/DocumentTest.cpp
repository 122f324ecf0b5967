/*
 * Drives the document step end to end against a scripted camera, a recording delegate and a test
 * session server. The fixture installs a camera that answers every request with the same gradient
 * frame, resets the step singleton and registers the delegate; helpers start a screen and wait for
 * streaming, press capture and feed a frame until review shows, approve, render PNG artifacts, and
 * block on an upload for up to 20 s. The tests cover start's preconditions, configuration lookups,
 * crop geometry over two pages, stale screens, a retry after a failed upload, concurrent pages,
 * degenerate crop boxes, host files and a missing layout.
 */
#include "kyrel/steps/document/Document.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/StepFixtures.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/platform/ui/TouchInput.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/steps/signature/Signature.h"
#include "kyrel/steps/testsupport/StepSession.h"

namespace kyrel {
namespace {

using namespace std::chrono_literals;
using platform::Image;
using platform::Point;

// A 1080 × 1920 portrait frame whose red grows with x and green with y, so a page's corners
// tell where it was cut.
std::optional<platform::PixelBuffer> gradientFrame() {
    // cv::Mat takes rows first, so 1920 rows by 1080 columns; channels are BGR, making blue a
    // fixed 128, green y-scaled and red x-scaled, e.g. x = 540 gives red 540*255/1079 = 127.
    cv::Mat bgr(1920, 1080, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(128, static_cast<uchar>(y * 255 / 1919), static_cast<uchar>(x * 255 / 1079));
    return platform::pixelBufferFromMat(bgr);
}

template <class Done>
void pumpUntil(Done done) {
    // At most 3000 rounds of 10 ms, about 30 s, of main-queue work; the caller asserts on the
    // condition afterwards.
    for (int i = 0; i < 3000 && !done(); ++i) platform::MainQueue::shared().runFor(10ms);
}

class DocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::Screen::main().resetForTesting();
        // The camera is installed before any start so the screen opens this scripted backend.
        platform::CameraBackend::setShared(camera_);
        auto frame = gradientFrame();
        camera_->setGenerator([frame](std::uint64_t) { return frame; });
        Document::sharedInstance().resetForTesting();
        Kyrel::sharedInstance().setDelegate(delegate_);
    }
    void TearDown() override {
        // Every screen started in the test is stopped, so none keeps streaming into the next test.
        for (auto& s : screens_) s->stopCamera();
        Kyrel::sharedInstance().removeDelegate();
        Document::sharedInstance().resetForTesting();
        platform::CameraBackend::setShared(nullptr);
    }
    std::shared_ptr<DocumentVC> start(std::int64_t stepId) {
        // The completion is called once per start, with the last page only, so lastPages_ counts
        // finished starts.
        auto screen = Document::sharedInstance().start(stepId, [this](const Image& page) { lastPages_.push_back(page); });
        if (screen) {
            screens_.push_back(screen);
            // Waiting here gives the capture helper's deliverNext a running stream to feed.
            EXPECT_TRUE(camera_->waitUntilStreaming());
        }
        return screen;
    }
    void capture(const std::shared_ptr<DocumentVC>& screen, int presses = 1) {
        for (int i = 0; i < presses; ++i) screen->btnCapture.lock()->sendActions();
        // Draining runs the queued flag-setting of takePhoto before a frame arrives.
        platform::MainQueue::shared().drain();
        // One frame is delivered; captureOutput posts the switch to review onto the main queue,
        // hence the pump below.
        ASSERT_TRUE(camera_->deliverNext());
        pumpUntil([&] { return screen->isReviewing(); });
        ASSERT_TRUE(screen->isReviewing());
    }
    void approve(const std::shared_ptr<DocumentVC>& screen) {
        screen->btnApprove.lock()->sendActions();
        platform::MainQueue::shared().drain();
    }
    static void savePng(const std::shared_ptr<DocumentVC>& screen, const std::string& name) {
        auto image = platform::Renderer::render(*screen, platform::RenderOptions::atScale(1));
        ASSERT_TRUE(image.ok());
        testing::saveArtifact(name, *image->pngData());
    }
    std::optional<bool> upload() {
        std::promise<std::optional<bool>> done;
        auto future = done.get_future();
        Document::sharedInstance().upload(std::nullopt, [&](std::optional<bool> ok) { done.set_value(ok); });
        // The completion runs on the network layer's thread, so the test thread blocks on the
        // future.
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    testing::StepSession session_{{"XXX_PA_0", "XXX_SG_0"}};
    std::shared_ptr<platform::ScriptedCamera> camera_ = std::make_shared<platform::ScriptedCamera>();
    std::shared_ptr<testing::RecordingDelegate> delegate_ = std::make_shared<testing::RecordingDelegate>();
    std::vector<std::shared_ptr<DocumentVC>> screens_;
    std::vector<Image> lastPages_;
};

// Covers singleton identity, the throw without a type, nullptr for a type without a version, and
// the raw-value tables.
TEST_F(DocumentTest, StartNeedsATypeAndAVersion) {
    auto& step = Document::sharedInstance();
    EXPECT_EQ(&Kyrel::sharedInstance().document(), &step);
    try {
        step.start(0, nullptr);
        FAIL();
    } catch (const Errors& e) {
        EXPECT_EQ(e, Errors::typeNotSetted);
    }
    step.setType("XXX_NONE_0");
    // XXX_NONE_0 has no version in the configuration, so start returns no screen.
    EXPECT_EQ(step.start(0, nullptr), nullptr);
    EXPECT_EQ(rawValue(documentInfoState::faceIsOk), "Yuz duzgun");
    EXPECT_EQ(documentConfigStateFromRawValue("countTimer"), documentConfigState::countTimer);
    EXPECT_EQ(documentInfoStateFromRawValue("nope"), std::nullopt);
}

TEST_F(DocumentTest, AMatchingDocumentWithoutAnIdStartsLikeAnyOther) {
    // The upload goes by type, never by the document's id: a configuration without one is fine.
    auto& store = AppConfigStore::shared();
    store.setAppConfiguration(testing::withoutDocumentIds(*store.appConfiguration()));
    auto& step = Document::sharedInstance();
    step.setType("XXX_PA_0");
    EXPECT_TRUE(start(0));
    step.setType("XXX_NONE_0");
    EXPECT_FALSE(start(0));
}

TEST_F(DocumentTest, ItsLookupPassesOverADocumentWithoutVersions) {
    auto& store = AppConfigStore::shared();
    AppConfigModel config = *store.appConfiguration();
    auto& documents = *(*config.stepConfig)[0].documents;
    // A document without versions is put first, so the lookup must skip it to reach XXX_PA_0.
    documents.insert(documents.begin(), DocumentModel{"ID", std::nullopt});
    store.setAppConfiguration(config);
    Document::sharedInstance().setType("XXX_PA_0");
    EXPECT_TRUE(start(0));
}

TEST_F(DocumentTest, TwoPagesCroppedByTheHandlesAreUploadedInOrder) {
    auto& step = Document::sharedInstance();
    step.setType("XXX_PA_0");
    auto screen = start(1);
    ASSERT_TRUE(screen);
    savePng(screen, "document-live.png");
    // Two presses before a frame take one capture: the next frame finds no request.
    capture(screen, 2);
    // A second frame finds no pending press and leaves the captured image as it was.
    ASSERT_TRUE(camera_->deliverNext());
    platform::MainQueue::shared().drain();
    // The captured image keeps the frame's full 1080 × 1920 size.
    EXPECT_EQ(screen->capturedImage().width(), 1080);
    EXPECT_EQ(screen->capturedImage().height(), 1920);
    savePng(screen, "document-review.png");

    // An early upload is refused with the stored count.
    EXPECT_EQ(upload(), std::optional<bool>(false));
    // Exactly one error is reported for the refused upload.
    EXPECT_EQ(delegate_->count("error:document_error:10404"), 1u);

    approve(screen);  // untouched handles: the 878 × 823 box at (86, 137)
    EXPECT_FALSE(screen->isReviewing());
    // The page counter moves from 1 to 2; no completion yet, since two pages are required.
    EXPECT_EQ(screen->currentPage, 2);
    EXPECT_TRUE(lastPages_.empty());

    capture(screen);
    // Handle 2 (bottom right) dragged: its centre to (300, 600) of the image view.
    platform::TouchInput input(screen);
    auto imageView = screen->imageView.lock();
    // The handle's centre in image-view coordinates is converted to window coordinates for the
    // touch.
    Point handle = imageView->convert({342.5, 357.5}, nullptr);
    Point target = imageView->convert({300, 600}, nullptr);
    input.drag(handle, target, 6);
    // Handles are 15 × 15, so a centre at (300, 600) puts the origin at (300 − 7.5, 600 − 7.5) =
    // (292.5, 592.5).
    EXPECT_EQ(imageView->cropView->point[2]->frame().origin, (Point{292.5, 592.5}));
    savePng(screen, "document-review-dragged.png");
    approve(screen);
    ASSERT_EQ(lastPages_.size(), 1u);
    EXPECT_TRUE(screen->isFinished());
    // After the last page the screen stays in review: no return to live is queued and the camera
    // stops.
    EXPECT_TRUE(screen->isReviewing());
    EXPECT_FALSE(camera_->isStreaming());
    // finished_ makes this approval a no-op, so the count stays 2.
    approve(screen);  // after the last page: nothing more
    EXPECT_EQ(step.pageCount(), 2u);

    EXPECT_EQ(upload(), std::optional<bool>(true));
    auto uploads = session_.documentUploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto pages = testing::StepSession::parts(uploads[0], "pages");
    ASSERT_EQ(pages.size(), 2u);
    struct Expect {
        int width, height, left, top;
    };
    // Both pages keep the top-left corner at (86, 137) from the untouched handle 0; only the
    // second page grows toward the dragged handle 2.
    const Expect expected[] = {{878, 823, 86, 137}, {878, 1488, 86, 137}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_TRUE(pages[i].starts_with(prefix));
        auto image = Image::decode(*base64Decode(pages[i].substr(prefix.size())));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), expected[i].width);
        EXPECT_EQ(image->height(), expected[i].height);
        auto corner = [&](int x, int y) {
            auto px = image->pixel(x, y);
            const int fx = expected[i].left + x, fy = expected[i].top + y;
            // Decoded pixels are RGBA, so index 0 is red; at the corner (86, 137) the expected red
            // is 86*255/1079 = 20 and green 137*255/1919 = 18, with 6 levels allowed for JPEG
            // loss.
            EXPECT_NEAR(px[0], fx * 255 / 1079, 6);
            EXPECT_NEAR(px[1], fy * 255 / 1919, 6);
        };
        corner(0, 0);
        corner(image->width() - 1, image->height() - 1);
    }
    EXPECT_EQ(testing::StepSession::parts(uploads[0], "type"), std::vector<std::string>{"XXX_PA_0"});
    // The accepted upload removed the sent pages from the step.
    EXPECT_EQ(step.pageCount(), 0u);
}

TEST_F(DocumentTest, ARefusedUploadKeepsThePagesAndAnOldScreenAddsNone) {
    auto& step = Document::sharedInstance();
    step.setType("XXX_PA_0");
    auto old = start(0);
    ASSERT_TRUE(old);
    capture(old);
    // The old screen's camera is stopped so the new start's stream serves the new screen alone.
    old->stopCamera();
    auto screen = start(0);
    // The old screen still holds a reviewed capture, but its generation is stale, so addPage
    // stores nothing.
    approve(old);  // a screen of the earlier start
    EXPECT_EQ(step.pageCount(), 0u);
    capture(screen);
    approve(screen);
    ASSERT_EQ(lastPages_.size(), 1u);

    // The first upload meets a 500 and gets false; the page stays, so the retry sends it again and
    // succeeds.
    session_.server().scriptReply({{"path", "/api/v2/document"}, {"status", 500}, {"body", "down"}});
    EXPECT_EQ(upload(), std::optional<bool>(false));
    EXPECT_EQ(step.pageCount(), 1u);
    EXPECT_EQ(upload(), std::optional<bool>(true));
    EXPECT_EQ(step.pageCount(), 0u);
    // Both attempts reached the server.
    EXPECT_EQ(session_.documentUploads().size(), 2u);
}

// Pages come on the main queue, but the step's state is guarded for any thread: pages approved
// at once from two threads each take their own key, and the last one alone completes.
TEST_F(DocumentTest, PagesFromTwoThreadsAtOnceAreAllKept) {
    // stepId 199 requires 200 pages, 100 from each thread.
    constexpr int kPages = 200;
    Document::sharedInstance().setType("XXX_PA_0");
    auto screen = start(kPages - 1);
    ASSERT_TRUE(screen);
    // A 4 × 4 RGBA page with every byte 200, passed straight to the step.
    const Image page = Image::fromRGBA(4, 4, Bytes(4 * 4 * 4, 200));
    std::atomic<bool> go{false};
    auto approve = [&] {
        while (!go) std::this_thread::yield();
        // Calls the screen's stored callback directly, bypassing the crop, so each call goes
        // straight into addPage.
        for (int i = 0; i < kPages / 2; ++i) screen->completion(page, true);
    };
    std::thread first(approve), second(approve);
    go = true;
    first.join();
    second.join();
    // Every page took its own key: none overwritten, none lost.
    EXPECT_EQ(Document::sharedInstance().pageCount(), static_cast<std::size_t>(kPages));
    EXPECT_EQ(lastPages_.size(), 1u);
}

TEST_F(DocumentTest, BadBoxesAndFramesGiveNoPage) {
    auto& step = Document::sharedInstance();
    step.setType("XXX_PA_0");
    auto screen = start(0);
    ASSERT_TRUE(screen);
    {
        // A frame without pixels leaves the capture pending for the next frame.
        testing::LogCapture log;
        screen->btnCapture.lock()->sendActions();
        platform::MainQueue::shared().drain();
        platform::CaptureVideoDataOutput output;
        // An empty sample buffer has no image buffer: it is logged and the press stays pending.
        screen->captureOutput(output, platform::SampleBuffer{});
        EXPECT_TRUE(log.contains("unable to get image from sample buffer"));
        ASSERT_TRUE(camera_->deliverNext());
        pumpUntil([&] { return screen->isReviewing(); });
        ASSERT_TRUE(screen->isReviewing());
    }
    auto imageView = screen->imageView.lock();
    auto& handles = imageView->cropView->point;
    // All four handles on one spot: an empty box.
    for (auto& h : handles) h->setFrame({100, 100, 15, 15});
    approve(screen);
    // An image view without area.
    for (int i = 0; i < 4; ++i) handles[i]->setFrame({i % 2 ? 335.0 : 30.0, i < 2 ? 50.0 : 350.0, 15, 15});
    imageView->setFrame({0, 0, 0, 0});
    approve(screen);
    EXPECT_EQ(step.pageCount(), 0u);
    EXPECT_TRUE(screen->isReviewing());
    // Handles past every edge: the page is clipped to the image.
    imageView->setFrame({0, 0, 375, 700});
    // Handle 0 far above and left, handle 2 far below and right: clamping yields the whole 1080 ×
    // 1920 frame.
    handles[0]->setFrame({-200, -200, 15, 15});
    handles[2]->setFrame({900, 1500, 15, 15});
    approve(screen);
    ASSERT_EQ(lastPages_.size(), 1u);
    EXPECT_EQ(lastPages_[0].width(), 1080);
    EXPECT_EQ(lastPages_[0].height(), 1920);
}

TEST_F(DocumentTest, HostFilesKeepTheirTypeAndAnEmptyListSendsNothing) {
    auto& step = Document::sharedInstance();
    step.setType("XXX_PA_0");
    auto send = [&](const std::vector<FileWithType>& files) {
        std::promise<std::pair<std::optional<bool>, std::optional<Strings>>> done;
        auto future = done.get_future();
        step.upload(std::nullopt, files, [&](std::optional<bool> ok, std::optional<Strings> answer) {
            done.set_value({ok, answer});
        });
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    };
    auto [emptyOk, emptyAnswer] = send({});
    EXPECT_EQ(emptyOk, std::optional<bool>(false));
    EXPECT_EQ(delegate_->count("error:document_error:10404"), 1u);
    EXPECT_TRUE(session_.documentUploads().empty());

    // Base64 of "%PDF" is "JVBERg==" and of bytes 1, 2 is "AQI="; the empty media type stays empty
    // in the URL.
    auto [ok, answer] = send({{Bytes{'%', 'P', 'D', 'F'}, "application/pdf"}, {Bytes{1, 2}, ""}});
    EXPECT_EQ(ok, std::optional<bool>(true));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->count("documentId"));
    auto uploads = session_.documentUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(testing::StepSession::parts(uploads[0], "pages"),
              (std::vector<std::string>{"data:application/pdf;base64,JVBERg==", "data:;base64,AQI="}));

    // Without customer info the upload is refused with false and no request reaches the server.
    CustomerUtility::shared().setCustomerInfo(std::nullopt);
    auto [noCustomer, none] = send({{Bytes{1}, "image/png"}});
    EXPECT_EQ(noCustomer, std::optional<bool>(false));
    EXPECT_EQ(session_.documentUploads().size(), 1u);
}

TEST_F(DocumentTest, AMissingLayoutGivesNoScreenAndStartsNoCamera) {
    testing::TempFolder emptyBundle;
    // An empty bundle holds no layouts, so both steps' screens fail to load.
    platform::ResourceBundle::setLocation(emptyBundle.path());
    testing::LogCapture log;
    Document::sharedInstance().setType("XXX_PA_0");
    EXPECT_EQ(Document::sharedInstance().start(0, nullptr), nullptr);
    // The camera is never opened, since bind stops before starting it.
    EXPECT_EQ(camera_->openCount(), 0);
    auto& signature = Signature::sharedInstance();
    signature.resetForTesting();
    signature.setViewArea({0, 0, 100, 100});
    signature.setConfirmButtonCallback([] {});
    EXPECT_EQ(signature.start(1, nullptr), nullptr);
    signature.capture();
    EXPECT_EQ(signature.getCountofSignatures(), 0);
    // The resource location is restored before later tests run.
    platform::ResourceBundle::setLocation({});
    EXPECT_TRUE(log.contains("DocumentVC"));
    EXPECT_TRUE(log.contains("SignatureVC"));
}

}  // namespace
}  // namespace kyrel
