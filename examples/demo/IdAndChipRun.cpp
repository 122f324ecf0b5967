#include "IdAndChipRun.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>

#include "DemoScreens.h"
#include "kyrel/capture/IDCapture.h"
#include "kyrel/capture/IDCaptureView.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/NviModel.h"
#include "kyrel/platform/camera/CaptureDevice.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/nfc/NFCTagDriverSetting.h"
#include "kyrel/platform/ui/Screen.h"
#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/CardSecurityProtocols.h"
#include "sandbox/chip/document/DocumentChip.h"
#include "sandbox/chip/document/SimulatedDocument.h"
#include "sandbox/chip/document/TestPki.h"
#include "sandbox/fixtures/CardScene.h"

namespace demo {

namespace {

using namespace kyrel;
using namespace std::chrono_literals;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

/// The host's side of the run: the MRZ the screen reads, the server's pushes and errors.
class IdHost final : public KyrelDelegate, public mrzInfoDelegate {
  public:
    void onProfileStatus(const std::string&, const wsProfileStatusModel& profile) override {
        say("   Profile status is now " + profile.status.value_or("unknown"));
    }
    void onStepModel(const std::string&, const std::optional<std::vector<KYCRuleModel>>&) override {
        std::lock_guard lock(mutex_);
        ++stepResults_;
        changed_.notify_all();
    }
    void onError(const std::string& type, const std::vector<KyrelError>& error) override {
        say("   Error (" + type + "): " +
            (error.empty() ? std::string() : std::to_string(error[0].error_code.value_or(0))));
        std::lock_guard lock(mutex_);
        ++errors_;
    }
    void mrzInfo(const std::optional<MrzModel>& mrz, const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        if (mrz) mrz_ = mrz;
        changed_.notify_all();
    }
    std::optional<MrzModel> mrz() const {
        std::lock_guard lock(mutex_);
        return mrz_;
    }
    int stepResults() const {
        std::lock_guard lock(mutex_);
        return stepResults_;
    }
    bool waitForStepResults(int count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return stepResults_ >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<MrzModel> mrz_;
    int stepResults_ = 0;
    int errors_ = 0;
};

// ---- How a side is held ----------------------------------------------------------------------
// The screen asks for the card turned a quarter, to fit its tall frame: both sides are held so,
// as a person following the frame would, and captured automatically; the back's zone is read on
// the device while it is turned.

const cv::Size kCameraFrame{1080, 1920};

/// A camera frame of `card` held inside the screen's frame, turned a quarter counter-clockwise
/// (the screen turns the photo back clockwise), its long side over 90 % of the frame's length.
platform::PixelBuffer heldInFrame(const cv::Mat& card, IDCaptureView& screen) {
    // The preview fills the screen keeping the frame's aspect, cutting the overflow, centred.
    const auto shown = platform::Screen::main().bounds().size;
    const double scale = std::max(shown.width / kCameraFrame.width, shown.height / kCameraFrame.height);
    const double offsetX = (shown.width - kCameraFrame.width * scale) / 2;
    const double offsetY = (shown.height - kCameraFrame.height * scale) / 2;
    const platform::Rect area = screen.getScanArea();
    testing::CardFrameOptions options;
    options.frameSize = kCameraFrame;
    options.centre = {(area.midX() - offsetX) / scale / kCameraFrame.width,
                      (area.midY() - offsetY) / scale / kCameraFrame.height};
    const double longSide = 0.9 * area.height() / scale;
    options.cardWidthFraction = longSide / kCameraFrame.width;
    options.rotationDegrees = -90;
    return platform::pixelBufferFromMat(testing::renderCardFrame(card, options).bgr).value_or(platform::PixelBuffer());
}

/// Captures one side: frames of the card until the screen delivers it (bounded).
bool captureSide(platform::ScriptedCamera& camera, int side, const cv::Mat& card) {
    auto delivered = std::make_shared<bool>(false);
    std::shared_ptr<IDCaptureView> screen;
    try {
        // The side is taken automatically; the manual button never shows within the run.
        Kyrel::IdCapture().setManualCropTimeout(600);
        screen = Kyrel::IdCapture().start(side, [delivered](platform::Image) { *delivered = true; });
    } catch (const std::exception& e) {
        say(std::string("   The step refused to start: ") + e.what());
        return false;
    }
    if (!screen) {
        say("   No capture screen (no document version of the type)");
        return false;
    }
    demo::pump(0ms);
    if (!camera.waitUntilStreaming(30s)) {
        say("   The camera did not start");
        return false;
    }
    const std::string name = side == 0 ? "front" : "back";
    const platform::PixelBuffer frame = heldInFrame(card, *screen);
    say("   The " + name + " is held turned a quarter to fit the frame");
    auto deliver = [&] {
        camera.addFrame(frame);
        const bool shown = camera.deliverNext(60s);
        demo::pump(0ms);
        return shown;
    };
    // A few frames first, so the preview shows this side rather than the camera's last frame.
    for (int i = 0; i < 3; ++i) deliver();
    demo::saveScreen(*screen, "id-" + name + "-scanning.png");
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!*delivered && std::chrono::steady_clock::now() < until) {
        if (!deliver()) break;
    }
    // A recorded side is delivered once its video file is finished, on the writer's thread.
    for (int i = 0; i < 3000 && !*delivered; ++i) demo::pump(10ms);
    if (!*delivered) {
        say("   The " + name + " was not captured");
        screen->removeFromSuperview();
        return false;
    }
    say("   The " + name + " was captured automatically");
    demo::saveScreen(*screen, "id-" + name + "-taken.png");
    screen->removeFromSuperview();
    return true;
}

template <class T, class Start>
std::optional<T> awaitValue(Start start, std::chrono::seconds timeout) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    start([promise, once](T value) { std::call_once(*once, [&] { promise->set_value(std::move(value)); }); });
    // Screens and completions that hop to the main queue need it turning meanwhile.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        demo::pump(10ms);
    if (future.wait_for(0s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

bool prepareBundleWithTrustAnchors(const std::filesystem::path& folder) {
    auto source = platform::ResourceBundle::location();
    if (!source) return false;
    std::error_code ec;
    const auto copy = folder / "Kyrel.bundle";
    std::filesystem::copy(*source, copy, std::filesystem::copy_options::recursive, ec);
    if (ec) return false;
    std::ofstream(copy / "Turkish_ID.pem") << simchip::TestPki::shared().trustAnchorsPem();
    platform::ResourceBundle::setLocation(copy);
    return true;
}

bool runIdAndChip(const std::string& server, const std::optional<std::string>& sharedSecret,
                  const std::string& token, const std::filesystem::path& cachesFolder) {
    auto& kyrel = Kyrel::sharedInstance();
    auto host = std::make_shared<IdHost>();
    kyrel.setDelegate(host);
    kyrel.setMRZDelegate(host);

    // The platform facilities of the run: a scripted back camera and the simulated chip.
    auto camera = std::make_shared<platform::ScriptedCamera>();
    platform::CaptureDeviceDescription back;
    back.uniqueID = "back";
    back.hasTorch = true;
    camera->setDevices({back});
    platform::CameraBackend::setShared(camera);
    auto driver = std::make_shared<platform::InProcessTagDriver>();
    platform::NFCTagDriverSetting::setTagDriver(driver);
    // The side videos go to the run's private folder, not the user's caches.
    platform::CachesDirectory::setLocation(cachesFolder);

    say("   Starting an API v2 session with the customer token");
    auto started = awaitValue<bool>(
        [&](auto done) {
            kyrel.initKyrel(server, token, sharedSecret, std::nullopt, "en", UploadSource::KYC, ApiVersions::v2,
                            [done](auto profile, auto) { done(profile.has_value()); });
        },
        60s);
    if (!started || !*started) {
        say("   Start failed");
        return false;
    }

    auto& id = Kyrel::IdCapture();
    id.setType("XXX_ID_0");
    id.setClientSideMRZ(true).setVideoRecording(true);

    if (!captureSide(*camera, 0, testing::renderCardFront()) || !captureSide(*camera, 1, testing::renderCardBack())) {
        return false;
    }

    for (int i = 0; i < 500 && !host->mrz(); ++i) demo::pump(10ms);
    auto mrz = host->mrz();
    if (!mrz) {
        say("   The MRZ was not read on the device");
        return false;
    }
    const auto lines = testing::specimenTd1Lines();
    const std::string cardMrz = lines[0] + lines[1] + lines[2];
    if (mrz->mrzDocumentNumber != cardMrz.substr(5, 9)) {
        say("   The MRZ read on the device differs from the card's");
        return false;
    }
    say("   MRZ read on the device");

    // The card's chip: a document made from the MRZ read on the device, with PACE and chip
    // authentication, signed under the test CSCA that the bundle's trust-anchor file holds.
    simchip::CardSecurityProtocols::Options protocolOptions;
    protocolOptions.pace = {{"0.4.0.127.0.7.2.2.4.2.2", 13}};
    protocolOptions.chipAuthentication.emplace();
    auto protocols = simchip::CardSecurityProtocols::create(protocolOptions);
    simchip::DocumentOptions documentOptions;
    documentOptions.mrz = mrz->value && mrz->value->size() == 90 ? *mrz->value : cardMrz;
    documentOptions.cardAccess = protocols->cardAccess();
    documentOptions.dg14 = protocols->dg14();
    auto document = std::make_shared<simchip::SimulatedDocument>(simchip::SimulatedDocument::build(documentOptions));
    auto chip = std::make_shared<simchip::SimulatedChip>(simchip::chipConfig(*document));
    simchip::installActiveAuthentication(*chip, document);
    protocols->install(*chip);
    driver->present({std::make_shared<simchip::SimulatedChipTransport>(chip)});

    auto read = awaitValue<bool>([&](auto done) { id.startNFC(NviModel(*mrz), done); }, 120s);
    if (!read || !*read) {
        say("   The chip was not read");
        return false;
    }
    say("   Chip read (PACE, chip and passive authentication; verdict in the SDK log)");

    const int before = host->stepResults();
    platform::CLLocation location;
    location.coordinate = {41.0082, 28.9784};
    location.horizontalAccuracy = 12;
    auto uploaded = awaitValue<std::optional<bool>>([&](auto done) { id.upload(location, done); }, 120s);
    if (!uploaded || !uploaded->value_or(false)) {
        say("   Upload failed");
        return false;
    }
    say("   Both sides, their videos and the chip data uploaded");
    if (!host->waitForStepResults(before + 1, 30s)) {
        say("   No step result arrived on the push channel");
        return false;
    }
    say("   Step result received over the push channel");
    kyrel.disconnectFromSocket();
    platform::NFCTagDriverSetting::setTagDriver(nullptr);
    platform::CameraBackend::setShared(nullptr);
    return true;
}

}  // namespace demo
