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
// websocket), then the same two on API v1 (no push channel: the SDK reads the customer again
// after an upload and reports the update itself).
//
// Exit status 0 when every start and update went through, 1 otherwise.

#include <unistd.h>

#include <chrono>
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
#include "IdAndChipRun.h"

namespace {

using namespace kyrel;
using namespace std::chrono_literals;

void say(const std::string& line) {
    std::cout << line << std::endl;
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

/// Runs the credential start and then the token start on API v1; returns the exit status.
int runApiV1(DemoHost& host, const std::string& server, const std::optional<std::string>& sharedSecret) {
    auto& kyrel = Kyrel::sharedInstance();
    int status = 0;
    say("");
    say("3. Starting an API v1 session with API credentials");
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

    say("");
    say("4. Starting an API v1 session with the customer token the server issued");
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

}  // namespace

int main(int argc, char** argv) {
    std::string server;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--server") server = argv[i + 1];
    if (server.empty()) {
        std::cerr << "usage: kyrel_demo --server http://127.0.0.1:PORT" << std::endl;
        return 2;
    }
    const bool verbose = env("KYREL_DEMO_VERBOSE") == "1";
    kyrel::setLogSink([verbose](std::string_view line) {
        if (verbose) std::cerr << "    [sdk] " << line << std::endl;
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

    // 1. Credential start: log in, load the configuration, create the customer.
    say("");
    say("1. Starting a session with API credentials");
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

    // 2. Token start: the customer token the server issued for this customer.
    say("");
    say("2. Starting a session with the customer token the server issued");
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
    kyrel.disconnectFromSocket();
    say("   Push channel closed");

    // 5. ID capture and chip reading on API v2.
    say("");
    say("5. Capturing an identity card, reading its chip and uploading it all");
    if (!demo::runIdAndChip(server, sharedSecret, *first.profile->token, env("KYREL_DEMO_OUT", "demo-out"),
                           folder / "caches")) {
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
