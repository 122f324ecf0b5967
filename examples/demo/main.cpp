// A small host program that runs a verification session against a verification server (the
// sandbox server in scripts/demo) and prints each step as a person would follow it.
//
//   kyrel_demo --server http://127.0.0.1:PORT
//
// Settings come from the environment, never from the source:
//   KYREL_DEMO_USER, KYREL_DEMO_PASSWORD   API credentials of the credential start
//   KYREL_DEMO_SECRET                       request-signing shared secret (optional)
// The credential store's key is made fresh for each run (a real host keeps it in its own
// protected storage), and the SDK's files go to a private temporary folder.
//
// It runs four sessions: a credential start and a token start on API v2 (updates pushed over the
// websocket; the second also runs the account steps: questionnaire, configuration, profile
// update and refresh, e-mail code), then the same two on API v1 (no push channel: the SDK reads
// the customer again after an upload and reports the update itself).
//
// Exit status 0 when every start and update went through, 1 otherwise.

#include <unistd.h>

#include <curl/curl.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "DemoScreens.h"
#include "IdAndChipRun.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/device/Browser.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/TouchInput.h"
#include "kyrel/steps/config/Config.h"
#include "kyrel/steps/autoselfie/AutoSelfie.h"
#include "kyrel/steps/autoselfie/AutoSelfieCaptureView.h"
#include "kyrel/steps/biologin/BioLoginBuilder.h"
#include "kyrel/steps/customerinfo/CustomerInfo.h"
#include "kyrel/steps/pose/PoseEstimation.h"
#include "kyrel/platform/vision/FaceLandmarkDetector.h"
#include "kyrel/steps/document/Document.h"
#include "kyrel/steps/questionnaire/Questionnaire.h"
#include "kyrel/steps/selfie/Selfie.h"
#include "kyrel/steps/signature/Signature.h"
#include "kyrel/steps/videocall/VideoCall.h"
#include "sandbox/fixtures/FaceScene.h"

namespace {

using namespace kyrel;
using namespace std::chrono_literals;

void say(const std::string& line) {
    std::cout << line << std::endl;
}

/// Starts the next numbered section of the run.
void section(const std::string& title) {
    static int number = 0;
    say("");
    say(std::to_string(++number) + ". " + title);
}

std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

/// Prints what the server pushes and lets the program wait for it.
class DemoHost final : public KyrelDelegate, public mrzInfoDelegate {
  public:
    void onProfileStatus(const std::string&, const wsProfileStatusModel& profile) override {
        say("  Profile status is now " + profile.status.value_or("unknown"));
        std::lock_guard lock(mutex_);
        ++profileUpdates_;
    }
    void onStepModel(const std::string&, const std::optional<std::vector<KYCRuleModel>>& rules) override {
        if (!rules || rules->empty()) {
            say("  Verification rules: none open yet");
        } else {
            for (const auto& rule : *rules)
                say("  Rule \"" + rule.title.value_or(rule.id.value_or("?")) + "\" is " +
                    rule.status.value_or("?"));
        }
        std::lock_guard lock(mutex_);
        ++ruleUpdates_;
        changed_.notify_all();
    }
    void onError(const std::string& type, const std::vector<KyrelError>& error) override {
        say("  Error (" + type +
            "): " + (error.empty() ? std::string() : error[0].error_message.value_or("")));
        std::lock_guard lock(mutex_);
        ++errorReports_;
    }
    void mrzInfo(const std::optional<MrzModel>& mrz, const std::optional<std::string>&) override {
        say(mrz ? "  The server read the document's MRZ" : "  The server could not read the MRZ");
    }

    int ruleUpdates() const {
        std::lock_guard lock(mutex_);
        return ruleUpdates_;
    }
    int profileUpdates() const {
        std::lock_guard lock(mutex_);
        return profileUpdates_;
    }
    int errorReports() const {
        std::lock_guard lock(mutex_);
        return errorReports_;
    }
    bool waitForRuleUpdates(int count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ruleUpdates_ >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int ruleUpdates_ = 0;
    int profileUpdates_ = 0;
    int errorReports_ = 0;
};

struct Started {
    std::optional<CustomerResponseModel> profile;
    std::optional<NetworkError> error;
};

Started await(const std::function<void(Kyrel::Completion)>& start) {
    auto promise = std::make_shared<std::promise<Started>>();
    auto future = promise->get_future();
    start([promise](auto profile, auto error) {
        promise->set_value(Started{std::move(profile), std::move(error)});
    });
    if (future.wait_for(60s) != std::future_status::ready)
        return Started{std::nullopt, NetworkError{-1001, "timed out"}};
    return future.get();
}

std::string describe(const std::optional<NetworkError>& error) {
    if (!error) return "unknown error";
    return (error->error_code ? std::to_string(*error->error_code) + " " : std::string()) +
           error->error_message.value_or("");
}

/// Uploads one small document page; the server answers on the push channel with the rule update.
bool uploadSamplePage(const std::string& customerId) {
    auto service = Kyrel::sharedInstance().service();
    if (!service || !service->api()) return false;
    DocUploadRequestModel page;
    page.type = "XXX_SE_0";
    page.customerID = customerId;
    page.uploadSource = "KYC";
    page.files = std::vector<std::string>{"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ=="};
    // The completion may outlive a wait that timed out: it holds the promise.
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    service->api()->uploadDoc(page, [done](auto ok, auto, auto) { done->set_value(ok.value_or(false)); });
    return future.wait_for(60s) == std::future_status::ready && future.get();
}

/// Uploads the sample page and waits for the rule update the server pushes in answer.
bool uploadAndAwaitRuleUpdate(DemoHost& host, const std::optional<std::string>& customerId) {
    const int before = host.ruleUpdates();
    if (!uploadSamplePage(customerId.value_or(""))) {
        say("   Upload failed");
        return false;
    }
    if (!host.waitForRuleUpdates(before + 1, 20s)) {
        say("   No rule update arrived on the push channel");
        return false;
    }
    say("   Rule update received over the push channel");
    return true;
}

/// API v1: uploads the sample page; the SDK reads the customer again and reports the rules and
/// the profile status before the upload completes.
bool uploadAndReadBack(DemoHost& host, const std::optional<std::string>& customerId) {
    const int rules = host.ruleUpdates();
    const int profiles = host.profileUpdates();
    if (!uploadSamplePage(customerId.value_or(""))) {
        say("   Upload failed");
        return false;
    }
    if (host.ruleUpdates() != rules + 1 || host.profileUpdates() != profiles + 1) {
        say("   The customer was not read back after the upload");
        return false;
    }
    say("   Rules and profile status read back after the upload");
    return true;
}

/// API v1 has no one-time codes: the request is refused with one report and one callback.
bool refusedCodeRequest(DemoHost& host) {
    auto service = Kyrel::sharedInstance().service();
    if (!service || !service->api()) return false;
    const int reports = host.errorReports();
    int callbacks = 0;
    service->api()->sendEmailOTP([&callbacks](auto, auto) { ++callbacks; });  // refused on this thread
    const bool once = callbacks == 1 && host.errorReports() == reports + 1;
    say(once ? "   E-mail code request refused on API v1: one report, one callback"
             : "   E-mail code request: unexpected reports or callbacks");
    return once;
}

/// Runs `operation(done)` and waits (bounded) for its one answer; none when it never came.
template <class T>
std::optional<T> awaitAnswer(const std::function<void(std::function<void(T)>)>& operation) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    operation([promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(60s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

/// The account steps on the current API v2 session: one line each. Returns the exit status.
int runAccountSteps() {
    auto& kyrel = Kyrel::sharedInstance();
    int status = 0;
    auto check = [&status](bool ok, const std::string& success, const std::string& failure) {
        say(ok ? success : failure);
        if (!ok) status = 1;
    };

    using Questions = std::optional<std::vector<QuestionModel>>;
    auto questions = awaitAnswer<Questions>([&](auto done) { kyrel.questionnaire().getQuestions(done); });
    std::vector<QuestionAnswerRequestModel> answers;
    if (questions && *questions)
        for (const auto& q : **questions) {
            QuestionAnswerRequestModel answer(q.id.value_or(""));
            if (q.answers && !q.answers->empty())
                answer.singleOptionAnswer = q.answers->front().id;
            else
                answer.typedAnswer = "Engineer";
            answers.push_back(std::move(answer));
        }
    auto answered = answers.empty() ? std::optional<bool>()
                                    : awaitAnswer<bool>([&](auto done) { kyrel.questionnaire().submitAnswers(answers, done); });
    check(answered.value_or(false), "   Answered the server's " + std::to_string(answers.size()) + " questions",
          "   Questionnaire failed");

    using Fetched = std::pair<std::optional<AppConfigModel>, std::optional<NetworkError>>;
    auto fetched = awaitAnswer<Fetched>([&](auto done) {
        kyrel.appConfig().fetchAppConfig([done](auto config, auto error) { done(Fetched{config, error}); });
    });
    check(fetched && fetched->first, "   Configuration fetched again", "   Configuration fetch failed");

    auto& info = kyrel.customerInfo();
    info.setInfo(std::string("Engineer"), AddressInfo{"Ankara", "Demo Street 1", "Ankara", std::nullopt});
    info.setName("Demo Customer Jr.");
    auto uploaded = awaitAnswer<std::optional<bool>>([&](auto done) { info.upload(std::nullopt, done); });
    check(uploaded && uploaded->value_or(false), "   Occupation, address and name uploaded", "   Profile update failed");

    auto refreshed = awaitAnswer<std::optional<CustomerResponseModel>>([&](auto done) { info.getCustomer(done); });
    const bool fresh = refreshed && *refreshed && (*refreshed)->name == "Demo Customer Jr.";
    check(fresh, "   Profile refreshed from the server, with the new name", "   Profile refresh failed");

    auto requested = awaitAnswer<std::optional<bool>>([&](auto done) { info.requestEmailOTPCode(done); });
    auto submitted = requested && requested->value_or(false)
                         ? awaitAnswer<std::optional<bool>>([&](auto done) { info.submitEmailOTP("123456", done); })
                         : std::nullopt;
    check(submitted && submitted->value_or(false), "   E-mail code requested and submitted", "   E-mail code failed");
    return status;
}

/// Runs the credential start and then the token start on API v1; returns the exit status.
int runApiV1(DemoHost& host, const std::string& server, const std::optional<std::string>& sharedSecret) {
    auto& kyrel = Kyrel::sharedInstance();
    int status = 0;
    section("Starting an API v1 session with API credentials");
    CustomerRequestModel customer;
    customer.name = "Demo Customer";
    customer.idCardNumber = "10000000146";
    auto first = await([&](Kyrel::Completion completion) {
        kyrel.initKyrel(server, env("KYREL_DEMO_USER", "demo"), env("KYREL_DEMO_PASSWORD"), sharedSecret,
                        customer, "en", UploadSource::KYC, ApiVersions::v1, completion);
    });
    if (!first.profile || !first.profile->token) {
        say("   Start failed: " + describe(first.error));
        return 1;
    }
    say("   Logged in and configuration loaded" +
        std::string(AppConfigUtility::shared().appConfiguration() ? "" : " (none received)"));
    say("   Customer " + first.profile->id.value_or("?") + " created, status " +
        first.profile->status.value_or("unknown"));
    say("   Uploading a sample page");
    if (!uploadAndReadBack(host, first.profile->id)) status = 1;
    if (!refusedCodeRequest(host)) status = 1;

    section("Starting an API v1 session with the customer token the server issued");
    auto second = await([&](Kyrel::Completion completion) {
        kyrel.initKyrel(server, *first.profile->token, sharedSecret, std::nullopt, "en", UploadSource::KYC,
                        ApiVersions::v1, completion);
    });
    if (!second.profile) {
        say("   Start failed: " + describe(second.error));
        return 1;
    }
    say("   Configuration loaded and customer profile fetched, status " +
        second.profile->status.value_or("unknown"));
    say("   Uploading a sample page");
    if (!uploadAndReadBack(host, second.profile->id)) status = 1;
    if (!refusedCodeRequest(host)) status = 1;
    return status;
}


// ---- Document, signature and video-call steps ----------------------------------------------

/// A 1080 × 1920 camera frame of a white page (with a few dark text lines) on a dark desk.
platform::PixelBuffer pageFrame(int seed) {
    auto buffer = platform::PixelBuffer::create(1080, 1920);
    if (!buffer) return {};
    std::uint8_t* pixels = buffer->lockForWriting();
    for (int y = 0; y < 1920; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * buffer->bytesPerRow();
        for (int x = 0; x < 1080; ++x) {
            const bool page = x >= 90 && x < 990 && y >= 140 && y < 1700;
            const bool text = page && (y - 260 - seed * 30) % 90 < 14 && (y - 260) % 90 >= 0 && x >= 170 && x < 900;
            const std::uint8_t v = text ? 40 : page ? 245 : 50;
            row[x * 4 + 0] = page ? v : 70;  // BGRA
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
    return *buffer;
}

/// Runs the main queue until `done` holds (bounded).
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        demo::pump(10ms);
    }
    return true;
}

using demo::saveScreen;

platform::Point centreInRoot(const platform::View& view) {
    const auto b = view.bounds();
    return view.convert({b.size.width / 2, b.size.height / 2}, nullptr);
}

template <class Upload>
bool awaitUploadAndRules(DemoHost& host, const std::string& what, Upload upload) {
    const int before = host.ruleUpdates();
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    upload([done](std::optional<bool> ok) { done->set_value(ok.value_or(false)); });
    if (future.wait_for(60s) != std::future_status::ready || !future.get()) {
        say("   " + what + " upload failed");
        return false;
    }
    say("   " + what + " uploaded");
    if (!host.waitForRuleUpdates(before + 1, 20s)) {
        say("   No rule update arrived on the push channel");
        return false;
    }
    return true;
}

/// Where the page of pageFrame() lies in the frame (pixels): its corners TL, TR, BR, BL.
constexpr platform::Point kPageCorners[] = {{90, 140}, {990, 140}, {990, 1700}, {90, 1700}};
constexpr platform::Size kPageFrame{1080, 1920};

/// Drags the four handles from where they stand onto the page's corners, as the user would.
void dragHandlesToThePage(DocumentVC& screen, platform::TouchInput& input) {
    auto imageView = screen.imageView.lock();
    if (!imageView) return;
    const auto size = imageView->bounds().size;  // the captured frame fills the image view
    const auto& handles = imageView->cropView->point;
    for (std::size_t i = 0; i < 4 && i < handles.size(); ++i) {
        const platform::Point corner{kPageCorners[i].x * size.width / kPageFrame.width,
                                     kPageCorners[i].y * size.height / kPageFrame.height};
        const platform::Point from = handles[i]->frame().center();
        input.drag(imageView->convert(from, nullptr), imageView->convert(corner, nullptr), 8);
    }
}

/// Two document pages from camera frames, cropped by the handles, approved and uploaded.
bool runDocumentStep(DemoHost& host) {
    section("Document capture: two pages from the camera");
    auto camera = std::make_shared<platform::ScriptedCamera>();
    camera->addFrame(pageFrame(0));
    camera->addFrame(pageFrame(1));
    camera->setGenerator([](std::uint64_t) { return pageFrame(1); });
    platform::CameraBackend::setShared(camera);
    auto& document = Kyrel::sharedInstance().document();
    document.setType("XXX_PA_0");
    bool bothApproved = false;
    auto screen = document.start(1, [&bothApproved](const platform::Image&) { bothApproved = true; });
    bool ok = screen != nullptr;
    if (!ok) say("   The configuration offers no XXX_PA_0 document");
    ok = ok && camera->waitUntilStreaming();
    platform::TouchInput input(screen);
    for (int page = 1; ok && page <= 2; ++page) {
        const std::string name = "document-page" + std::to_string(page);
        input.tap(centreInRoot(*screen->btnCapture.lock()));
        demo::pump(0ms);
        ok = camera->deliverNext() && pumpUntil([&] { return screen->isReviewing(); });
        if (!ok) break;
        say("   Page " + std::to_string(page) + " captured");
        if (page == 1) {
            // The handles start over the page's top half; the user pulls each onto a corner.
            saveScreen(*screen, name + "-review.png");
            dragHandlesToThePage(*screen, input);
            say("   Handles dragged to the page's corners");
        }
        // The handles keep their places for the next page.
        saveScreen(*screen, name + "-handles.png");
        input.tap(centreInRoot(*screen->btnApprove.lock()));
        demo::pump(0ms);
        say("   Page " + std::to_string(page) + " approved");
    }
    ok = ok && screen->isFinished() && bothApproved;
    // The finished screen stays in the last page's review, as document-page2-handles.png shows it.
    if (bothApproved) say("   Both pages approved");
    if (ok) ok = awaitUploadAndRules(host, "Document pages", [&](auto done) { document.upload(std::nullopt, done); });
    if (screen) screen->removeFromSuperview();
    platform::CameraBackend::setShared(nullptr);
    return ok;
}

/// The demo's own screen around the signature pad: the title and the clear and confirm buttons
/// belong to the host and lie over the step's (screen-sized, white) view of the pad.
constexpr std::string_view kSignatureScreen = R"({
  "root": {
    "class": "View", "frame": [0, 0, 390, 844], "backgroundColor": "#ffffff",
    "subviews": [
      { "class": "View", "outlet": "padArea", "frame": [0, 0, 390, 844] },
      { "class": "Label", "frame": [20, 120, 350, 40], "text": "Sign inside the box", "fontSize": 24,
        "fontWeight": "semibold", "textColor": "#1b1f24", "textAlignment": "center" },
      { "class": "Label", "frame": [20, 170, 350, 40], "text": "Use your finger, as on paper.", "fontSize": 16,
        "textColor": "#57606a", "textAlignment": "center" },
      { "class": "Button", "frame": [20, 600, 165, 50], "title": "Clear", "action": "clear",
        "cornerRadius": 8, "borderWidth": 1, "borderColor": "#0a66c2", "titleColor": "#0a66c2",
        "fontSize": 17, "fontWeight": "semibold" },
      { "class": "Button", "frame": [205, 600, 165, 50], "title": "Confirm", "action": "confirm",
        "cornerRadius": 8, "backgroundColor": "#0a66c2", "titleColor": "#ffffff", "fontSize": 17,
        "fontWeight": "semibold" }
    ]
  }
})";

/// Two signatures drawn from scripted strokes, confirmed with the host's button and uploaded.
bool runSignatureStep(DemoHost& host) {
    section("Signature pad: two signatures");
    auto& signature = Kyrel::sharedInstance().signature();
    signature.setViewArea({20, 250, 350, 300});
    signature.setConfirmButtonCallback([] {});
    signature.setOnConfirmPressedCallback(
        [](const platform::Image&, std::int64_t n) { say("   Signature " + std::to_string(n) + " confirmed"); });
    bool allConfirmed = false;
    auto pad = signature.start(2, [&allConfirmed](const platform::Image& last) {
        allConfirmed = true;
        // What the upload carries: the pad's screen as JPEG, at the screen's size and scale.
        if (auto jpeg = last.jpegData(1.0)) demo::saveFile("signature.jpg", *jpeg);
    });
    if (!pad) {
        say("   The configuration offers no XXX_SG_0 document");
        return false;
    }
    std::weak_ptr<platform::View> padArea;
    platform::LayoutBinding binding;
    binding.outlet("padArea", padArea);
    binding.action("clear", [](platform::Button&) { Kyrel::sharedInstance().signature().clear(); });
    binding.action("confirm", [](platform::Button&) { Kyrel::sharedInstance().signature().capture(); });
    auto screen = platform::LayoutLoader::loadFromText(kSignatureScreen, binding);
    if (!screen.ok() || !padArea.lock()) {
        say("   The signature screen could not be built" + (screen.ok() ? std::string() : ": " + screen.error().describe()));
        return false;
    }
    padArea.lock()->addSubview(pad);
    platform::TouchInput input(*screen);
    for (int n = 0; n < 2; ++n) {
        // A looping scrawl across the pad.
        input.touchDown(0, {60, 420});
        for (int i = 1; i <= 60; ++i)
            input.touchMove(0, {60.0 + i * 4.5, 400.0 + 40 * std::sin(i / (4.0 + n)) - i * (n ? 1.0 : 0.5)});
        input.touchUp(0, {330, 370});
        if (n == 0) saveScreen(**screen, "signature-pad.png");
        input.tap({287, 625});  // the confirm button
    }
    if (allConfirmed) say("   All signatures confirmed");
    const bool ok = allConfirmed &&
                    awaitUploadAndRules(host, "Signatures", [&](auto done) { signature.upload(std::nullopt, done); });
    pad->removeFromSuperview();
    return ok;
}

/// Builds the video-call page address and fetches the sandbox's page through the opener.
bool runVideoCallStep(const std::string& server) {
    section("Video call page");
    auto opener = std::make_shared<platform::RecordingBrowserOpener>();
    platform::Browser::setOpener(opener);
    auto& call = Kyrel::sharedInstance().videoCall();
    call.setVideoCallBaseURL(server);
    call.setReturnURL("https://example.org/after-call?x=1&y=2");
    std::shared_ptr<platform::BrowserViewController> browser;
    try {
        browser = call.start(0);
    } catch (const KyrelError& e) {
        say("   No page address: " + e.error_message.value_or(""));
    }
    bool ok = browser && browser->present() && opener->opened().size() == 1;
    platform::Browser::setOpener(nullptr);
    if (!ok) return false;
    // The browser is handed a private page that forwards to the address, never the address with
    // its customer token; the demo stands in for the browser and fetches the address itself.
    say("   The browser gets a private forwarding page: " + opener->opened()[0]);
    std::string shown = browser->url();
    const auto tk = shown.find("tk=");
    if (tk != std::string::npos) shown.replace(tk + 3, shown.find('&', tk) - tk - 3, "****");
    say("   Page address: " + shown);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    long status = 0;
    if (curl) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, browser->url().c_str());
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
        if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    }
    const bool fetched = status == 200;
    say(fetched ? "   The video-call page answered" : "   The video-call page did not answer");
    return fetched;
}

// ---- Face steps ------------------------------------------------------------------------------
// The camera is scripted with the portrait fixtures; the screens, their timers and the
// completions run on the main queue, which the demo drives while it waits.

/// A fixture photo as a camera frame (BGRA).
std::optional<platform::PixelBuffer> fixtureFrame(const std::string& name) {
    std::ifstream in("sandbox/fixtures/" + name, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    auto image = platform::Image::decode(bytes);
    if (!image) return std::nullopt;
    // A camera hands out BGRA.
    Bytes pixels = image->data();
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return platform::PixelBuffer::wrap(image->width(), image->height(), image->bytesPerRow(), std::move(pixels));
}

/// Uploads through a face step and waits for the rule update the server pushes in answer.
bool uploadFace(DemoHost& host, FaceStep& step, const std::string& what) {
    const int before = host.ruleUpdates();
    std::atomic<int> result{-1};
    step.upload(std::nullopt, [&result](std::optional<bool> ok) { result = ok.value_or(false) ? 1 : 0; });
    if (!pumpUntil([&] { return result.load() >= 0; }, 60s) || result.load() != 1) {
        say("   " + what + " upload failed");
        return false;
    }
    say("   " + what + " uploaded");
    if (!host.waitForRuleUpdates(before + 1, 20s)) {
        say("   No rule update arrived on the push channel");
        return false;
    }
    say("   Rule update received over the push channel");
    return true;
}

/// The demo's stand-in for a person doing the liveness check: its faces follow the turns the
/// screen draws (the same seed gives the same turns), looking straight before each turn.
class FollowingFaces final : public platform::FaceLandmarkDetecting {
  public:
    explicit FollowingFaces(std::vector<facePosition> turns) : turns_(std::move(turns)) {}
    platform::FaceDetectionOutput detect(const platform::PixelBuffer&) override {
        // Per turn: 16 looks straight ahead, then 16 looks the required way.
        constexpr int kPhase = 16;
        const std::size_t turn = std::min<std::size_t>(calls_ / (2 * kPhase), turns_.size() - 1);
        const bool turning = (calls_ / kPhase) % 2 == 1;
        ++calls_;
        return {{faceLooking(turning ? turns_[turn] : facePosition::faceStraight)}, std::nullopt};
    }

  private:
    static platform::FaceObservation faceLooking(facePosition position) {
        // Centred in the frame and as tall as the oval on the preview: it fits the target.
        return testing::scriptedFace(testing::facing(position, {0.26, 0.263, 0.48, 0.474}));
    }

    const std::vector<facePosition> turns_;
    std::size_t calls_ = 0;  // analysis queue only
};

// The demo speaks English on every screen: it hands each face screen its own table (the SDK's
// defaults are Turkish).

const AutoSelfieMessages& englishSelfieMessages() {
    static const AutoSelfieMessages table{
        {autoSelfieInfoState::faceTooBig, "Move the phone a little further away"},
        {autoSelfieInfoState::faceTooSmall, "Bring the phone a little closer"},
        {autoSelfieInfoState::faceIsOk, "Hold still"},
        {autoSelfieInfoState::notInArea, "Place your face inside the oval"},
        {autoSelfieInfoState::completed, "Done"},
        {autoSelfieInfoState::captureDescription, "Place your face inside the oval"},
    };
    return table;
}

const PoseMessages& englishPoseMessages() {
    static const PoseMessages table{
        {poseState::faceTooBig, "Move the phone a little further away"},
        {poseState::faceTooSmall, "Bring the phone a little closer"},
        {poseState::faceIsOk, "Hold still"},
        {poseState::closedEyes, "Keep your eyes open"},
        {poseState::notInArea, "Place your face inside the oval"},
        {poseState::wrongPose, "That was another way: look straight, then turn as shown"},
        {poseState::holdPhoneVertically, "Hold the phone upright"},
        {poseState::turnRight, "Turn your head to the right"},
        {poseState::turnLeft, "Turn your head to the left"},
        {poseState::turnUp, "Tilt your head up"},
        {poseState::turnDown, "Tilt your head down"},
        {poseState::lookStraight, "Look straight at the camera"},
        {poseState::next, "Next"},
        {poseState::completed, "Done: every turn was made"},
        {poseState::errorMessage, "Please make the moves without leaving the oval"},
        {poseState::tryAgain, "Try again"},
        {poseState::errorTitle, "Not completed"},
        {poseState::confirm, "Confirm"},
        {poseState::captureDescription, "Place your face inside the oval"},
        {poseState::informationScreenDesc1, "To start, keep your face inside the oval"},
        {poseState::informationScreenDesc2, ""},
        {poseState::informationScreenTitle, "Face check"},
        {poseState::descriptionHeader, "Hold the phone upright and keep your face inside the oval"},
    };
    return table;
}

int runFaceSteps(DemoHost& host) {
    auto portrait = fixtureFrame("astronaut_face.jpg");
    auto closeUp = fixtureFrame("astronaut_face_close.jpg");
    if (!portrait || !closeUp) {
        say("   The portrait fixtures are missing (run the demo from the repository)");
        return 1;
    }
    auto camera = std::make_shared<platform::ScriptedCamera>();
    std::mutex frameMutex;
    platform::PixelBuffer current = *portrait;
    camera->setGenerator([&](std::uint64_t) {
        std::lock_guard lock(frameMutex);
        return std::optional(current);
    });
    camera->setRealTime(true);
    platform::CameraBackend::setShared(camera);
    int status = 0;

    section("Selfie, taken with the button");
    std::atomic<bool> captured{false};
    auto selfie = Kyrel::sharedInstance().selfie().start(0, [&](const platform::Image&) { captured = true; });
    if (!selfie || !camera->waitUntilStreaming(20s)) {
        say("   The selfie screen did not start");
        status = 1;
    } else {
        pumpUntil([] { return false; }, 1s);
        saveScreen(*selfie, "selfie.png");
        platform::TouchInput(selfie).tap({195, 724});
        say("   Capture button tapped");
        if (!pumpUntil([&] { return captured.load(); }, 20s)) {
            say("   No photo was taken");
            status = 1;
        } else {
            say("   Photo captured");
            if (!uploadFace(host, Kyrel::sharedInstance().selfie(), "Selfie")) status = 1;
        }
        selfie->removeFromSuperview();
    }

    section("Selfie, taken automatically (the face is found by dlib)");
    {
        std::lock_guard lock(frameMutex);
        current = *closeUp;
    }
    captured = false;
    Kyrel::sharedInstance().autoSelfie().setInfoMessages(englishSelfieMessages());
    auto autoSelfie = Kyrel::sharedInstance().autoSelfie().start(0, [&](const platform::Image&) { captured = true; });
    if (!autoSelfie || !camera->waitUntilStreaming(20s)) {
        say("   The automatic selfie screen did not start");
        status = 1;
    } else {
        auto screen = std::static_pointer_cast<AutoSelfieCaptureView>(autoSelfie);
        bool savedCountdown = false;
        // The screen takes the photo itself only while the countdown shows 1; where a frame's
        // analysis takes longer than that second (a sanitized build), no automatic photo comes,
        // and once the screen's manual delay is over the person presses its button instead.
        pumpUntil(
            [&] {
                if (!savedCountdown && !screen->lblCountDown->isHidden()) {
                    saveScreen(*autoSelfie, "autoselfie-countdown.png");
                    say("   Face accepted, counting down");
                    savedCountdown = true;
                }
                return captured.load() || screen->manualcropEnabled();
            },
            60s);
        bool pressed = false;
        if (!captured.load() && screen->manualcropEnabled()) {
            say("   No automatic photo by the screen's manual delay (" +
                std::to_string(Kyrel::sharedInstance().autoSelfie().timeout()) +
                " s): the manual capture button pressed");
            if (auto button = screen->captureButtonConfig.lock()) button->sendActions();
            pressed = true;
        }
        if (!pumpUntil([&] { return captured.load(); }, 20s)) {
            say("   No photo was taken");
            status = 1;
        } else {
            saveScreen(*autoSelfie, "autoselfie-captured.png");
            say(pressed ? "   Photo captured with the manual button" : "   Photo captured automatically");
            if (!uploadFace(host, Kyrel::sharedInstance().autoSelfie(), "Automatic selfie")) status = 1;
        }
        autoSelfie->removeFromSuperview();
    }

    section("Pose estimation (the faces follow the drawn turns)");
    {
        std::lock_guard lock(frameMutex);
        current = *portrait;
    }
    constexpr std::uint64_t kSeed = 2026;
    const auto turns = drawPoses(2, seededPoseRandom(kSeed));
    auto& pose = Kyrel::sharedInstance().poseEstimation();
    pose.setInfoMessages(englishPoseMessages());
    pose.setScreenBackendsForTesting(std::make_shared<FollowingFaces>(turns), seededPoseRandom(kSeed));
    captured = false;
    auto poseScreen = pose.start(0, [&](const platform::Image&) { captured = true; });
    if (!poseScreen || !camera->waitUntilStreaming(20s)) {
        say("   The pose-estimation screen did not start");
        status = 1;
    } else {
        say("   Turns drawn: " + std::string(rawValue(turns[0])) + ", " + std::string(rawValue(turns[1])));
        // The camera picture reaches the preview through the main queue: let the first frames in.
        demo::pump(200ms);
        saveScreen(*poseScreen, "pose-setup.png");
        bool savedGuiding = false;
        const bool done = pumpUntil(
            [&] {
                auto label = poseScreen->descriptionLabel.lock();
                if (!savedGuiding && !poseScreen->haltedByError() && label &&
                    label->text() != englishPoseMessages().at(poseState::holdPhoneVertically)) {
                    saveScreen(*poseScreen, "pose-guiding.png");
                    say("   Straight look confirmed, asking for the first turn");
                    savedGuiding = true;
                }
                return captured.load();
            },
            60s);
        std::error_code ec;
        const auto video = pose.fileUrl();
        const auto size = video ? std::filesystem::file_size(*video, ec) : 0;
        if (!done || !video || ec) {
            say("   The liveness check did not complete");
            status = 1;
        } else {
            saveScreen(*poseScreen, "pose-completed.png");
            say("   Photo captured after both turns; session video " + video->filename().string() + " (" +
                std::to_string(size) + " bytes)");
            if (!uploadFace(host, pose, "Pose estimation")) status = 1;
        }
        poseScreen->removeFromSuperview();
    }
    pose.setScreenBackendsForTesting(nullptr, nullptr);
    demo::pump(0ms);
    platform::CameraBackend::setShared(nullptr);
    return status;
}

/// Logs the customer in by face: the builder with the server and the customer token, the
/// automatic selfie kind, its manual button pressed once it shows (after 1 s). True when the
/// server said yes.
bool runBioLogin(const std::string& server, const std::string& customerToken, const std::string& customerId) {
    section("Logging in by face");
    auto portrait = fixtureFrame("astronaut_face.jpg");
    if (!portrait) {
        say("   The portrait fixture is missing (run the demo from the repository)");
        return false;
    }
    auto camera = std::make_shared<platform::ScriptedCamera>();
    camera->setGenerator([frame = *portrait](std::uint64_t) { return std::optional(frame); });
    camera->setRealTime(true);
    platform::CameraBackend::setShared(camera);

    bool loggedIn = false;
    BioLoginBuilder builder;
    builder.setUrl(server)
        .setToken(customerToken)
        .setCustomer(customerId)
        .setAttemptId("demo-attempt-1")
        .setBioLoginType(BioLoginType::autoSelfie);
    for (const auto& [key, text] : englishSelfieMessages()) builder.setSelfieMessages(key, text);
    auto* step = builder.build();
    std::atomic<bool> captured{false};
    auto view = step ? step->start(0, [&captured](const platform::Image&) { captured = true; }) : nullptr;
    auto screen = std::dynamic_pointer_cast<AutoSelfieCaptureView>(view);
    if (!screen || !camera->waitUntilStreaming(20s)) {
        say("   The face login screen did not start");
    } else if (!pumpUntil([&] { return screen->manualcropEnabled(); }, 20s)) {
        say("   The manual capture button never showed");
    } else {
        saveScreen(*screen, "biologin-manual.png");
        screen->captureButtonConfig.lock()->sendActions();
        say("   Face login: capture button pressed after 1 s");
        if (!pumpUntil([&] { return captured.load(); }, 20s)) {
            say("   No face was captured");
        } else {
            std::atomic<int> verdict{-1};
            step->upload(std::nullopt, [&verdict](std::optional<bool> ok) { verdict = ok.value_or(false) ? 1 : 0; });
            pumpUntil([&] { return verdict.load() >= 0; }, 60s);
            loggedIn = verdict.load() == 1;
            say(loggedIn ? "   Logged in by face: the server said yes" : "   Face login refused or failed");
        }
    }
    if (view) view->removeFromSuperview();
    demo::pump(0ms);
    platform::CameraBackend::setShared(nullptr);
    return loggedIn;
}

}  // namespace

constexpr const char* kUsage =
    "usage: kyrel_demo --server http://127.0.0.1:PORT [--window]\n"
    "  --server URL  the verification server (scripts/demo starts the sandbox and passes it)\n"
    "  --window      also show each screen live in a desktop window (needs a display)\n"
    "Screens are saved as PNG files in demo-out/ (KYREL_DEMO_OUT names another folder).\n";

int main(int argc, char** argv) {
    std::string server;
    bool live = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else if (arg == "--window") {
            live = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "kyrel_demo: unknown option: " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (server.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    demo::setOutputFolder(env("KYREL_DEMO_OUT", "demo-out"));
    // The live window is a viewer: without a display the demo runs on, saving its PNGs. It is
    // closed on every way out of main, before the SDK's statics go.
    if (live) demo::openWindow();
    struct CloseWindow {
        ~CloseWindow() { demo::closeWindow(); }
    } closeWindowOnExit;
    const bool verbose = env("KYREL_DEMO_VERBOSE") == "1";
    // The SDK's lines go to the demo's own sink: shown only when asked for.
    kyrel::setLogSink([verbose](kyrel::LogLineLevel level, std::string_view line) {
        if (verbose || level == kyrel::LogLineLevel::warning) std::cerr << "    [sdk] " << line << std::endl;
    });

    // Host settings: a private folder for the SDK's files and the credential store's key.
    char folderTemplate[] = "/tmp/kyrel-demo-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::cerr << "cannot create a temporary folder" << std::endl;
        return 1;
    }
    const std::filesystem::path folder = folderTemplate;
    // The facade keeps the bundle it finds when it is made: the trust anchors go in first.
    if (!demo::prepareBundleWithTrustAnchors(folder)) {
        std::cerr << "cannot prepare the resource bundle" << std::endl;
        return 1;
    }
    auto& kyrel = Kyrel::sharedInstance();
    kyrel.setStorageFolder(folder);
    kyrel.setCredentialStoreKey(SecretBytes(crypto::randomBytes(32)));

    auto host = std::make_shared<DemoHost>();
    kyrel.setDelegate(host);
    kyrel.setMRZDelegate(host);

    const auto secret = env("KYREL_DEMO_SECRET");
    std::optional<std::string> sharedSecret;
    if (!secret.empty()) sharedSecret = secret;

    int status = 0;
    say("KyrelSDK " + kyrel.version + " demo against " + server);

    // Credential start: log in, load the configuration, create the customer.
    section("Starting a session with API credentials");
    CustomerRequestModel customer;
    customer.name = "Demo Customer";
    customer.email = "demo@example.com";
    customer.idCardNumber = "10000000146";
    auto first = await([&](Kyrel::Completion completion) {
        kyrel.initKyrel(server, env("KYREL_DEMO_USER", "demo"), env("KYREL_DEMO_PASSWORD"), sharedSecret,
                        customer, "en", UploadSource::KYC, ApiVersions::v2, completion);
    });
    if (!first.profile) {
        say("   Start failed: " + describe(first.error));
        return 1;
    }
    say("   Logged in and configuration loaded" +
        std::string(AppConfigUtility::shared().appConfiguration() ? "" : " (none received)"));
    say("   Customer created, status " + first.profile->status.value_or("unknown"));
    say("   Push channel opening");

    say("   Uploading a sample page; the server answers on the push channel");
    if (!uploadAndAwaitRuleUpdate(*host, first.profile->id)) status = 1;
    kyrel.disconnectFromSocket();
    say("   Push channel closed");

    // Token start: the customer token the server issued for this customer.
    section("Starting a session with the customer token the server issued");
    if (!first.profile->token) {
        say("   The server issued no customer token");
        return 1;
    }
    auto second = await([&](Kyrel::Completion completion) {
        kyrel.initKyrel(server, *first.profile->token, sharedSecret, std::nullopt, "en", UploadSource::KYC,
                        ApiVersions::v2, completion);
    });
    if (!second.profile) {
        say("   Start failed: " + describe(second.error));
        return 1;
    }
    say("   Configuration loaded and customer profile fetched");
    say("   Push channel opening");
    if (!uploadAndAwaitRuleUpdate(*host, second.profile->id)) status = 1;
    if (!runDocumentStep(*host)) status = 1;
    if (!runSignatureStep(*host)) status = 1;
    if (!runVideoCallStep(server)) status = 1;
    if (runFaceSteps(*host) != 0) status = 1;
    kyrel.disconnectFromSocket();
    say("   Push channel closed");
    section("Account steps: questionnaire, configuration, profile, e-mail code");
    if (runAccountSteps() != 0) status = 1;
    if (!runBioLogin(server, *first.profile->token, second.profile->id.value_or(""))) status = 1;

    // ID capture and chip reading on API v2.
    section("Capturing an identity card, reading its chip and uploading it all");
    if (!demo::runIdAndChip(server, sharedSecret, *first.profile->token, folder / "caches")) {
        say("   ID capture run failed");
        status = 1;
    }
    kyrel.setDelegate(host);
    kyrel.setMRZDelegate(host);

    if (runApiV1(*host, server, sharedSecret) != 0) status = 1;

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    say("");
    say(status == 0 ? "Demo finished: every session ran end to end." : "Demo finished with failures.");
    return status;
}
