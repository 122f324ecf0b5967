// The ID capture step without the camera: side counts, the upload (fields, counts, retry after a
// server error), the server MRZ request, and the chip hand-off to the NFC step.

#include "kyrel/capture/IDCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/testsupport/SimulatedPassport.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/StepFixtures.h"
#include "kyrel/core/testsupport/FakeService.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/nfc/NFCTagDriverSetting.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/nfcstep/ScanNFC.h"

namespace kyrel {
namespace {

using namespace std::chrono_literals;
using kyrel::testing::FakeService;

// Builds an RGBA image whose every byte, alpha included, is `grey`. For example, 8×6 gives 192
// bytes. The width is widened to size_t before multiplying, so the byte count is not computed in
// int.
platform::Image solid(int width, int height, std::uint8_t grey) {
    return platform::Image::fromRGBA(width, height, Bytes(static_cast<std::size_t>(width) * height * 4, grey));
}

// Hands `call` a callback and blocks for up to 60 seconds for its first value. It then expects
// exactly one call in all. Later calls are counted but never touch the promise, so a second
// delivery fails the count check instead of throwing from set_value.
template <class T>
T awaitOnce(const std::function<void(std::function<void(T)>)>& call) {
    std::promise<T> done;
    std::atomic<int> calls{0};
    call([&](T value) {
        if (calls.fetch_add(1) == 0) done.set_value(std::move(value));
    });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(calls.load(), 1);
    return future.get();
}

// Runs one upload on the shared IDCapture with an optional location. It returns whatever
// optional<bool> the upload reports.
std::optional<bool> upload(const std::optional<platform::CLLocation>& location = std::nullopt) {
    return awaitOnce<std::optional<bool>>(
        [&](auto done) { IDCapture::sharedInstance().upload(location, std::move(done)); });
}

// Runs one MRZ request on the shared IDCapture and returns the string it delivers, or nullopt.
std::optional<std::string> getMrz() {
    return awaitOnce<std::optional<std::string>>([](auto done) { IDCapture::sharedInstance().getMrz(std::move(done)); });
}

// Each test starts from a reset IDCapture wired to a fresh FakeService and RecordingDelegate. It
// also has a customer whose id, "profile-1", is what uploads send as customerID. The caches folder
// is a per-test temp folder, so videoFile paths and the files the step deletes stay inside it.
class IDCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the reset, so anything the reset removes is looked up in this test's folder.
        platform::CachesDirectory::setLocation(caches.path());
        IDCapture::sharedInstance().resetForTesting();
        IDCapture::sharedInstance().service()->setApi(service);
        Kyrel::sharedInstance().setDelegate(delegate);
        CustomerResponseModel customer;
        customer.id = "profile-1";
        CustomerUtility::shared().setCustomerInfo(customer);
    }
    void TearDown() override {
        Kyrel::sharedInstance().removeDelegate();
        // A simulated tag driver installed by a test must not reach the next one.
        platform::NFCTagDriverSetting::setTagDriver(nullptr);
        IDCapture::sharedInstance().resetForTesting();
        ScanNFC::sharedInstance().resetForTesting();
        // Restored only after both resets, which still need the temp folder to find their files.
        platform::CachesDirectory::setLocation({});
    }

    kyrel::testing::SessionStores stores;
    kyrel::testing::TempFolder caches;
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<kyrel::testing::RecordingDelegate> delegate =
        std::make_shared<kyrel::testing::RecordingDelegate>();
};

TEST_F(IDCaptureTest, SideCountFollowsTheLatestType) {
    struct Case {
        const char* type;
        int sides;
    };
    // The cases run in sequence on one instance, so each one also checks that the latest setType
    // decides the count, not an earlier one.
    const Case cases[] = {{"TUR_PA_0", 1}, {"TUR_ID_1", 2}, {"XXX_VA_0", 1}, {"SPAIN_DL", 1}, {"XXX_ID_0", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        IDCapture::sharedInstance().setType(c.type);
        EXPECT_EQ(IDCapture::sharedInstance().reqPhotoNumber(), c.sides);
    }
}

TEST_F(IDCaptureTest, StartWithoutTypeThrowsAsksNothingAndDeletesNothing) {
    auto video = IDCapture::videoFile(0);
    ASSERT_TRUE(video);
    // Puts a file at the front-side video path so the test can see whether the failed start
    // deletes it.
    std::ofstream(*video) << "old video";
    EXPECT_THROW(IDCapture::sharedInstance().start(0, [](auto) {}), Errors);
    EXPECT_EQ(service->configRequests(), 0);
    EXPECT_TRUE(std::filesystem::exists(*video));
}

TEST_F(IDCaptureTest, StartWithoutConfigurationRequestsItAndGivesNoScreen) {
    IDCapture::sharedInstance().setType("XXX_ID_0");
    // A type but no app configuration: start gives no screen and asks the service for the
    // configuration exactly once.
    EXPECT_EQ(IDCapture::sharedInstance().start(0, [](auto) {}), nullptr);
    EXPECT_EQ(service->configRequests(), 1);
}

// The ID step takes its version like no other: a document without versions met first ends the
// search, and the match must name its document (the upload sends that id).
TEST_F(IDCaptureTest, ItsLookupStopsAtADocumentWithoutVersionsAndNeedsTheDocumentsId) {
    auto& id = IDCapture::sharedInstance();
    id.setType("XXX_ID_0");
    auto afterUnversioned = kyrel::testing::configWithIdVersion("XXX_ID_0");
    auto& documents = *(*afterUnversioned.stepConfig)[0].documents;
    // Puts a document "PA" with no versions ahead of the versioned one, so the lookup meets it
    // first.
    documents.insert(documents.begin(), DocumentModel{"PA", std::nullopt});
    const std::pair<const char*, AppConfigModel> cases[] = {
        {"a document without versions first", afterUnversioned},
        {"a match without a document id",
         kyrel::testing::withoutDocumentIds(kyrel::testing::configWithIdVersion("XXX_ID_0"))},
    };
    for (const auto& [name, config] : cases) {
        SCOPED_TRACE(name);
        AppConfigUtility::shared().setAppConfiguration(config);
        // A fresh capture per case, so the log check sees only this case's start.
        kyrel::testing::LogCapture log;
        EXPECT_EQ(id.start(0, [](auto) {}), nullptr);
        EXPECT_TRUE(log.contains("ID capture: no document version of the type"));
    }
}

TEST_F(IDCaptureTest, UploadNeedsExactlyTheSidesOfTheType) {
    IDCapture::sharedInstance().setType("TUR_PA_0");
    EXPECT_EQ(upload(), false);
    IDCapture::sharedInstance().sideCaptured(0, solid(8, 6, 10), true);
    IDCapture::sharedInstance().sideCaptured(1, solid(8, 6, 20), true);
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"error:id_error:10404", "error:id_error:10404"}));
    EXPECT_TRUE(service->uploads().empty());
    // The rejected upload does not discard the sides it refused.
    EXPECT_EQ(IDCapture::sharedInstance().sideCount(), 2u);
}

TEST_F(IDCaptureTest, UploadSendsBothSidesAndKeepsThemUntilTheServerAccepts) {
    auto& id = IDCapture::sharedInstance();
    id.setType("XXX_ID_0");
    id.sideCaptured(0, solid(8, 6, 10), true);
    id.sideCaptured(1, solid(8, 6, 20), false);
    id.sideCaptured(1, solid(8, 6, 30), true);  // a recapture replaces the side and its flag
    auto video = IDCapture::videoFile(1);
    std::ofstream(*video) << "mp4";

    service->queueUpload({false, KyrelErrors{KyrelError(500, "Internal Server Error")}, std::nullopt});
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"error:id_error:500"});
    // After a server error both sides are still held, so the retry needs no recapture.
    EXPECT_EQ(id.sideCount(), 2u);
    EXPECT_TRUE(std::filesystem::exists(*video)) << "a failed upload keeps the video for the retry";

    platform::CLLocation location;
    location.coordinate = {41, 29};
    EXPECT_EQ(upload(location), true);
    auto uploads = service->uploads();
    ASSERT_EQ(uploads.size(), 2u);
    // The retry sends the very files of the failed attempt.
    EXPECT_EQ(uploads[0].files, uploads[1].files);
    const auto& sent = uploads[1];
    ASSERT_TRUE(sent.files);
    EXPECT_EQ(sent.files->size(), 2u);
    // True because side 1's manual capture (false) was replaced by a cropped one.
    EXPECT_EQ(sent.cropped, true);
    EXPECT_EQ(sent.attempt, "0");
    EXPECT_EQ(sent.type, "XXX_ID_0");
    EXPECT_EQ(sent.customerID, "profile-1");
    EXPECT_EQ(sent.rotated, true);
    EXPECT_FALSE(sent.nfc);
    ASSERT_TRUE(sent.location);
    // Only the coordinate was set, so the heading goes out as 0.
    EXPECT_EQ(sent.location->heading, 0);
    EXPECT_EQ(sent.video_files, std::vector<std::string>{"file://" + video->string()});
    EXPECT_EQ(id.sideCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(*video)) << "the accepted video is removed";
}

TEST_F(IDCaptureTest, AVideoRecordedAgainDuringTheUploadAndTheStepsResetAreHandled) {
    auto& id = IDCapture::sharedInstance();
    id.setType("XXX_ID_0");
    id.sideCaptured(0, solid(8, 6, 10), false);
    id.sideCaptured(1, solid(8, 6, 20), false);
    auto front = IDCapture::videoFile(0), back = IDCapture::videoFile(1);
    std::ofstream(*front) << "front";
    std::ofstream(*back) << "back";
    // While the upload is on its way the back is recorded again: a new file moved over the name,
    // as the recorder does.
    service->onUpload = [&] {
        std::ofstream(caches / "new.partial") << "back again";
        std::filesystem::rename(caches / "new.partial", *back);
    };
    EXPECT_EQ(upload(), true);
    EXPECT_FALSE(std::filesystem::exists(*front));
    EXPECT_TRUE(std::filesystem::exists(*back)) << "the new recording was not sent: it stays";

    // The reset removes the video the upload left behind.
    id.resetForTesting();
    EXPECT_FALSE(std::filesystem::exists(*back));
}

TEST_F(IDCaptureTest, AManuallyCapturedSideSendsCroppedFalse) {
    auto& id = IDCapture::sharedInstance();
    id.setType("XXX_ID_0");
    id.sideCaptured(0, solid(8, 6, 10), true);
    id.sideCaptured(1, solid(8, 6, 20), false);
    EXPECT_EQ(upload(), true);
    // One manually taken side (false) is enough to send cropped as false for the whole upload.
    EXPECT_EQ(service->uploads().at(0).cropped, false);
    // No video file was written, so the list is empty rather than absent.
    EXPECT_EQ(service->uploads().at(0).video_files, std::vector<std::string>{});
}

TEST_F(IDCaptureTest, UploadWithoutCustomerIdReportsOnceAndKeepsTheSides) {
    auto& id = IDCapture::sharedInstance();
    id.setType("TUR_PA_0");
    id.sideCaptured(0, solid(8, 6, 10), true);
    // Clearing the customer makes the upload fail with 10600 before anything is sent.
    CustomerUtility::shared().setCustomerInfo(std::nullopt);
    EXPECT_EQ(upload(), false);
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"error:id_error:10600"});
    EXPECT_EQ(id.sideCount(), 1u);
}

TEST_F(IDCaptureTest, GetMrzCallsBackOnceOnEveryPath) {
    auto& id = IDCapture::sharedInstance();
    // No type set: nullopt, and the service is not asked (the request count below is 2).
    EXPECT_EQ(getMrz(), std::nullopt);  // no type
    id.setType("TUR_ID_1");
    id.sideCaptured(0, solid(8, 6, 10), true);
    // TUR_ID_1 with only the front: nullopt and one 10600 error, with no request sent.
    EXPECT_EQ(getMrz(), std::nullopt);  // the back carries the MRZ
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"error:id_error:10600"});

    id.sideCaptured(1, solid(8, 6, 20), true);
    // Front and back present: the fake service's answer comes back.
    EXPECT_EQ(getMrz(), "doc-1");
    // The next MRZ request gets a 422. It must end in nullopt and exactly one NFC_error:422 event.
    service->queueMrz({std::nullopt, KyrelErrors{KyrelError(422, "unreadable")}, std::nullopt});
    EXPECT_EQ(getMrz(), std::nullopt);
    EXPECT_EQ(delegate->count("error:NFC_error:422"), 1u);
    auto requests = service->mrzRequests();
    // Only the two requests with both sides reached the service.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].type, "TUR_ID_1");
    // One file only, the back, sent as a base64 JPEG data URL.
    EXPECT_EQ(requests[0].files.size(), 1u);
    EXPECT_EQ(requests[0].files[0].rfind("data:image/jpeg;base64,", 0), 0u);

    id.setType("TUR_PA_0");  // a passport's MRZ is on its only page
    // Switching to TUR_PA_0 with side 0 still held sends that side and succeeds.
    EXPECT_EQ(getMrz(), "doc-1");
}

TEST_F(IDCaptureTest, ChipDataIsKeptForTheUploadAndSurvivesAFailedRead) {
    AppConfigUtility::shared().setAppConfiguration(kyrel::testing::configWithIdVersion("XXX_ID_0"));
    auto driver = std::make_shared<platform::InProcessTagDriver>();
    platform::NFCTagDriverSetting::setTagDriver(driver);
    auto passport = kyrel::testing::SimulatedPassport::make();
    const NviModel nvi = kyrel::testing::nviOfTd3(passport.document->mrz);

    auto& id = IDCapture::sharedInstance();
    // Without a type the chip read reports false.
    EXPECT_FALSE(awaitOnce<bool>([&](auto done) { id.startNFC(nvi, std::move(done)); }));  // no type
    id.setType("XXX_ID_0");
    // The simulated passport's card is presented, so the next read succeeds.
    driver->present({passport.card()});
    EXPECT_TRUE(awaitOnce<bool>([&](auto done) { id.startNFC(nvi, std::move(done)); }));
    auto chip = id.nfcData();
    ASSERT_TRUE(chip);
    // The chip data kept is the simulated document's MRZ.
    EXPECT_EQ(chip->mrz, passport.document->mrz);

    // The next read fails as a user cancel. It must report NFC_error:10001 once and keep the
    // earlier chip data.
    driver->fail(platform::NFCReaderError(platform::NFCReaderError::readerSessionInvalidationErrorUserCanceled));
    EXPECT_FALSE(awaitOnce<bool>([&](auto done) { id.startNFC(nvi, std::move(done)); }));
    EXPECT_EQ(delegate->events(), std::vector<std::string>{"error:NFC_error:10001"});
    EXPECT_EQ(id.nfcData(), chip);

    id.sideCaptured(0, solid(8, 6, 10), true);
    id.sideCaptured(1, solid(8, 6, 20), true);
    EXPECT_EQ(upload(), true);
    // The upload carries the kept chip data and then clears it.
    EXPECT_EQ(service->uploads().at(0).nfc, chip);
    EXPECT_FALSE(id.nfcData());
}

}  // namespace
}  // namespace kyrel
