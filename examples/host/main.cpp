// The smallest host program: starts a session with API credentials against the server given on
// the command line, prints the customer profile and exits.
//
//   kyrel_host --server http://127.0.0.1:PORT
//
// The credentials come from the environment (KYREL_DEMO_USER, KYREL_DEMO_PASSWORD and the
// optional signing secret KYREL_DEMO_SECRET), as scripts/with-sandbox sets them. The SDK's files
// go to a fresh private folder, sealed under a key made for this run; a real host keeps its key
// in its own protected storage and its folder from run to run.
//
// Exit status 0 when the session started, 1 otherwise, 2 on a usage error.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>

#include "kyrel/base/Crypto.h"
#include "kyrel/core/Kyrel.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Outcome {
    std::optional<kyrel::CustomerResponseModel> profile;
    std::optional<kyrel::NetworkError> error;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--server") {
        std::cerr << "usage: kyrel_host --server URL" << std::endl;
        return 2;
    }
    const std::string server = argv[2];

    auto& sdk = kyrel::Kyrel::sharedInstance();
    std::cout << "KyrelSDK " << sdk.version << std::endl;
    // The library finds the bundle installed beside it without being told.
    const auto bundle = sdk.bundle();
    std::cout << "resource bundle: " << (bundle ? bundle->string() : "none") << std::endl;
    if (!bundle) return 1;

    char folder[] = "/tmp/kyrel-host-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    sdk.setStorageFolder(folder);
    sdk.setCredentialStoreKey(kyrel::SecretBytes(kyrel::crypto::randomBytes(32)));

    kyrel::CustomerRequestModel customer;
    customer.name = "Host Customer";
    customer.idCardNumber = "10000000146";
    std::optional<std::string> secret;
    if (!env("KYREL_DEMO_SECRET").empty()) secret = env("KYREL_DEMO_SECRET");

    // The completion comes on an SDK thread (or on this one, before initKyrel returns, when the
    // start cannot begin): hand the outcome over rather than touching shared state.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto outcome = done->get_future();
    sdk.initKyrel(server, env("KYREL_DEMO_USER"), env("KYREL_DEMO_PASSWORD"), secret, customer, "en",
                  kyrel::UploadSource::KYC, kyrel::ApiVersions::v2,
                  [done](auto profile, auto error) { done->set_value(Outcome{std::move(profile), std::move(error)}); });
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::cerr << "no answer from " << server << std::endl;
        return 1;
    }
    const Outcome result = outcome.get();
    sdk.disconnectFromSocket();
    std::filesystem::remove_all(folder);
    if (!result.profile) {
        std::cerr << "start failed: " << (result.error ? result.error->error_code.value_or(0) : 0) << " "
                  << (result.error ? result.error->error_message.value_or("") : "") << std::endl;
        return 1;
    }
    std::cout << "customer " << result.profile->id.value_or("?") << ", status "
              << result.profile->status.value_or("?") << std::endl;
    for (const auto& rule : result.profile->rules.value_or(std::vector<kyrel::KYCRuleModel>{}))
        std::cout << "  rule " << rule.id.value_or("?") << ": " << rule.status.value_or("?") << std::endl;
    return 0;
}
