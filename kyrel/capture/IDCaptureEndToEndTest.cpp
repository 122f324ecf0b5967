// A whole ID verification against the sandbox server: both sides of a synthetic card from
// scripted frames, the MRZ read on the device, the simulated chip read with it (passive
// authentication against the bundle's trust anchors), the upload after a server error and its
// retry, and the pushed step result. The captured log must hold no personal data.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "kyrel/base/Base64.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/IDCapture.h"
#include "kyrel/capture/IDCaptureView.h"
#include "kyrel/capture/testsupport/CardFrames.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/nfc/NFCTagDriverSetting.h"
#include "kyrel/platform/testsupport/TempFolder.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/nfcstep/ScanNFC.h"
#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/CardSecurityProtocols.h"
#include "sandbox/chip/document/DocumentChip.h"
#include "sandbox/chip/document/SimulatedDocument.h"
#include "sandbox/chip/document/TestPki.h"

namespace kyrel {
namespace {

using namespace std::chrono_literals;
using platform::MainQueue;

// The facade keeps the bundle it finds when it is first used, so the copy holding the test
// CSCA as trust-anchor file is put in place before any test of this program runs.
const bool kBundleWithTrustAnchors = [] {
    // Without a bundle location this yields false, and every test's SetUp then fails on its
    // assertion.
    auto source = platform::ResourceBundle::location();
    if (!source) return false;
    // The folder is never deleted, so the copied bundle stays on disk for as long as the facade
    // may read from it.
    static const auto* folder = new testing::TempFolder;
    std::error_code ec;
    const auto copy = folder->path() / "Kyrel.bundle";
    std::filesystem::copy(*source, copy, std::filesystem::copy_options::recursive, ec);
    if (ec) return false;
    // Writes the test PKI's trust anchors into the copy under this file name, replacing any file
    // of that name there.
    std::ofstream(copy / "Turkish_ID.pem") << simchip::TestPki::shared().trustAnchorsPem();
    // From here the facade finds the copy instead of the original bundle.
    platform::ResourceBundle::setLocation(copy);
    return true;
}();

// Keeps the MRZ the screen reads on the device, besides recording it.
class Host : public testing::RecordingDelegate {
  public:
    // Only a present MRZ is kept, so a later call with none cannot erase an earlier result. The
    // base class still records every call, after the lock is released.
    void mrzInfo(const std::optional<MrzModel>& mrz, const std::optional<std::string>& documentId) override {
        {
            std::lock_guard lock(mutex_);
            if (mrz) mrz_ = mrz;
        }
        RecordingDelegate::mrzInfo(mrz, documentId);
    }
    std::optional<MrzModel> mrz() const {
        std::lock_guard lock(mutex_);
        return mrz_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<MrzModel> mrz_;
};

// Runs `start(done)` with the main queue turning until `done` comes (bounded); once only.
template <class T, class Start>
std::optional<T> awaitOnMain(Start start, std::chrono::seconds timeout = 120s) {
    // The promise and the call counter are shared so a completion arriving after a timeout still
    // finds them alive. Only the first call sets the value, because a second set_value would
    // throw.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    start([promise, calls](T value) {
        if (calls->fetch_add(1) == 0) promise->set_value(std::move(value));
    });
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Turns the main queue in 10 ms slices on this thread, so completions posted to the main queue
    // can run.
    while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        MainQueue::shared().runFor(10ms);
    if (future.wait_for(0s) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return std::nullopt;
    }
    // Expects exactly one call by the time the value is read; a duplicate arriving later is not
    // seen. With T = std::optional<bool>, a false completion comes back as an optional holding an
    // optional false.
    EXPECT_EQ(calls->load(), 1);
    return future.get();
}

// Builds a simulated chip from the given MRZ with the listed PACE parameters, chip authentication
// and active authentication, behind a transport the in-process tag driver can present. The test
// expects a document built without a pki to pass the chain check against the bundle's anchors.
std::shared_ptr<simchip::SimulatedChipTransport> chipOf(const std::string& mrz, const simchip::TestPki* pki) {
    simchip::CardSecurityProtocols::Options protocolOptions;
    protocolOptions.pace = {{"0.4.0.127.0.7.2.2.4.2.2", 13}};
    protocolOptions.chipAuthentication = simchip::CardSecurityProtocols::ChipAuthentication();
    auto protocols = simchip::CardSecurityProtocols::create(protocolOptions);
    simchip::DocumentOptions options;
    options.mrz = mrz;
    options.cardAccess = protocols->cardAccess();
    options.dg14 = protocols->dg14();
    options.pki = pki;
    auto document = std::make_shared<simchip::SimulatedDocument>(simchip::SimulatedDocument::build(options));
    auto chip = std::make_shared<simchip::SimulatedChip>(simchip::chipConfig(*document));
    simchip::installActiveAuthentication(*chip, document);
    protocols->install(*chip);
    return std::make_shared<simchip::SimulatedChipTransport>(chip);
}

class IDCaptureEndToEndTest : public ::testing::Test {
  protected:
    // The caches location is set before resetForTesting, so the side videos it removes are those
    // in this test's temporary folder.
    void SetUp() override {
        ASSERT_TRUE(kBundleWithTrustAnchors);
        platform::Screen::main().resetForTesting();
        platform::CaptureDeviceDescription back;
        back.uniqueID = "back";
        back.hasTorch = true;
        // A single back camera with a torch is the only device the scripted backend offers.
        camera->setDevices({back});
        platform::CameraBackend::setShared(camera);
        platform::NFCTagDriverSetting::setTagDriver(driver);
        platform::CachesDirectory::setLocation(caches.path());
        IDCapture::sharedInstance().resetForTesting();
        ScanNFC::sharedInstance().resetForTesting();
        Kyrel::sharedInstance().setDelegate(host);
        Kyrel::sharedInstance().setMRZDelegate(host);
    }
    void TearDown() override {
        // Draining first lets posted callbacks run while the delegates and singletons are still
        // set up.
        MainQueue::shared().drain();
        Kyrel::sharedInstance().disconnectFromSocket();
        Kyrel::sharedInstance().removeDelegates();
        platform::CameraBackend::setShared(nullptr);
        platform::NFCTagDriverSetting::setTagDriver(nullptr);
        platform::CachesDirectory::setLocation({});
        IDCapture::sharedInstance().resetForTesting();
        ScanNFC::sharedInstance().resetForTesting();
    }

    // The flag is shared because the screen keeps the completion beyond this call.
    bool captureSide(int side, const platform::PixelBuffer& frame) {
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        auto screen = IDCapture::sharedInstance().start(side, [delivered](platform::Image) { *delivered = true; });
        if (!screen) return false;
        // Runs the screen's set-up posted to the main queue before waiting for the camera to
        // stream.
        MainQueue::shared().drain();
        if (!camera->waitUntilStreaming(30s)) return false;
        // Feeds the same frame up to 300 times, draining the main queue after each, and stops
        // early when a frame is not taken within 60 s.
        for (int i = 0; i < 300 && !*delivered; ++i) {
            camera->addFrame(frame);
            if (!camera->deliverNext(60s)) break;
            MainQueue::shared().drain();
        }
        // Allows up to 3000 × 10 ms = 30 s more for a delivery posted after the last frame.
        for (int i = 0; i < 3000 && !*delivered; ++i) MainQueue::shared().runFor(10ms);
        screen->removeFromSuperview();
        return *delivered;
    }

    testing::SessionStores stores;
    testing::TempFolder caches;
    std::shared_ptr<platform::ScriptedCamera> camera = std::make_shared<platform::ScriptedCamera>();
    std::shared_ptr<platform::InProcessTagDriver> driver = std::make_shared<platform::InProcessTagDriver>();
    std::shared_ptr<Host> host = std::make_shared<Host>();
};

TEST_F(IDCaptureEndToEndTest, BothSidesChipAndRetriedUploadReachTheServerAndNothingPersonalIsLogged) {
    testing::SandboxServer::Options options;
    options.tls = false;
    testing::SandboxServer server(options);
    testing::LogCapture log;
    // The cards of these frames lie landscape: the version asks for height over width 0.63 (the
    // sandbox's own version is vertical).
    auto config = testing::SandboxServer::defaults("app_config.json");
    auto& version = config["step_configs"][0]["documents"][0]["versions"][0];
    version["aspectRatio"] = 0.63;
    version["height"] = 53.98;
    version["width"] = 85.6;
    server.configure({{"app_config", config}});

    CustomerRequestModel customer;
    customer.name = "Test Customer";
    customer.idCardNumber = "10000000146";
    // API v2 is chosen here, and the MRZ in this test comes from the screen's client-side reader
    // through the MRZ delegate.
    auto started = awaitOnMain<bool>([&](auto done) {
        Kyrel::sharedInstance().initKyrel(server.httpURL(), "user", "pass", std::nullopt, customer, "en",
                                          UploadSource::KYC, ApiVersions::v2,
                                          [done](auto profile, auto error) {
                                              if (error) ADD_FAILURE() << error->error_message.value_or("?");
                                              done(profile.has_value());
                                          });
    });
    ASSERT_TRUE(started && *started);

    auto& id = Kyrel::IdCapture();
    // With no "PA" or "VA" in the type, two sides are required; with "ID" in it, side 1 is the MRZ
    // side.
    id.setType("XXX_ID_0");
    // A 600 s timeout is far longer than captureSide waits, so the manual capture offer never
    // appears during a capture.
    id.setClientSideMRZ(true).setVideoRecording(true).setManualCropTimeout(600);
    const auto front = testing::bufferOf(testing::renderCardFrame(testing::renderCardFront()).bgr);
    const auto backSide = testing::bufferOf(testing::renderCardFrame(testing::renderCardBack()).bgr);
    ASSERT_TRUE(captureSide(0, front));
    ASSERT_TRUE(captureSide(1, backSide));
    // Waits up to 1000 × 10 ms = 10 s for the client-side MRZ to reach the host.
    for (int i = 0; i < 1000 && !host->mrz(); ++i) MainQueue::shared().runFor(10ms);
    auto mrz = host->mrz();
    ASSERT_TRUE(mrz);
    const auto lines = testing::specimenTd1Lines();
    const std::string cardMrz = lines[0] + lines[1] + lines[2];
    // Offsets into the three joined lines: document number 5–13, birth date 30–35, expiry date
    // 38–43.
    EXPECT_EQ(mrz->mrzDocumentNumber, cardMrz.substr(5, 9));
    EXPECT_EQ(mrz->mrzBirthDate, cardMrz.substr(30, 6));
    EXPECT_EQ(mrz->mrzExpiryDate, cardMrz.substr(38, 6));

    // A document signed under another country's CSCA: the chain check fails, the chip data
    // still comes back (the outcome does not change the step's result).
    const auto foreignPki = simchip::TestPki::create();
    driver->present({chipOf(cardMrz, &foreignPki)});
    ASSERT_EQ(awaitOnMain<bool>([&](auto done) { id.startNFC(NviModel(*mrz), done); }), true);
    EXPECT_TRUE(log.contains("certificate chain failed"));

    driver->present({chipOf(cardMrz, nullptr)});
    // This second read replaces the chip data kept from the foreign-signed document.
    ASSERT_EQ(awaitOnMain<bool>([&](auto done) { id.startNFC(NviModel(*mrz), done); }), true);
    EXPECT_TRUE(log.contains("certificate chain passed, document signature passed, data group hashes passed"));
    auto chip = id.nfcData();
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->mrz, cardMrz);

    // The scripted 500 makes the first upload fail, and the step must keep both sides and the chip
    // data for the retry.
    server.scriptReply({{"path", "/api/v2/document"}, {"status", 500}, {"body", "{}"}});
    EXPECT_EQ(awaitOnMain<std::optional<bool>>([&](auto done) { id.upload(std::nullopt, done); }),
              std::optional<std::optional<bool>>(false));
    EXPECT_EQ(id.sideCount(), 2u);
    EXPECT_EQ(id.nfcData(), chip);

    // The count is taken before the retry, so exactly one more pushed step result is expected
    // after it.
    const std::size_t stepsBefore = host->count("step:");
    EXPECT_EQ(awaitOnMain<std::optional<bool>>([&](auto done) { id.upload(std::nullopt, done); }),
              std::optional<std::optional<bool>>(true));
    EXPECT_TRUE(host->waitFor("step:", stepsBefore + 1, 30s));
    EXPECT_EQ(id.sideCount(), 0u);

    const auto documents = server.control("GET", "/__sandbox/documents");
    // Exactly one stored document shows that the failed attempt left nothing on the server.
    ASSERT_EQ(documents.size(), 1u);
    const auto& document = documents.begin().value();
    EXPECT_EQ(document["type"], "XXX_ID_0");
    EXPECT_EQ(document["problems"], nlohmann::json::array());
    EXPECT_EQ(document["pages"].size(), 2u);
    // The flags arrive as strings: every side was cropped, and the attempt counter stays 0.
    EXPECT_EQ(document["cropped"], "true");
    EXPECT_EQ(document["attempt"], "0");
    ASSERT_EQ(document["videos"].size(), 2u);
    for (const auto& video : document["videos"]) EXPECT_EQ(video["mp4"], true);
    EXPECT_EQ(document["nfc"]["mrz"], cardMrz);
    const std::string photo = document["nfc"]["photo"]["base64"];
    // The photo is a data URL; the prefix is stripped before base64 decoding, and the decoded face
    // must match both the record and the simulated chip's size.
    auto jpeg = base64Decode(photo.substr(std::string(DocImage::dataUrlPrefix).size()));
    ASSERT_TRUE(jpeg);
    auto face = platform::Image::decode(*jpeg);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->width(), document["nfc"]["photo"]["width"]);
    EXPECT_EQ(face->height(), document["nfc"]["photo"]["height"]);
    EXPECT_EQ(face->width(), simchip::kFaceWidth);
    EXPECT_EQ(face->height(), simchip::kFaceHeight);

    // None of the listed values, which include the document number, MRZ lines and chip access key,
    // may appear anywhere in the captured log.
    for (const std::string& secret : {cardMrz.substr(5, 9), std::string("ERIKSSON"), lines[1], lines[0],
                                     simchip::mrzKeyOf(cardMrz), std::string("/9j/")})
        EXPECT_FALSE(log.contains(secret)) << secret;
    // Closed while the server still runs, so nothing tries to reconnect to it.
    Kyrel::sharedInstance().disconnectFromSocket();
}

}  // namespace
}  // namespace kyrel
