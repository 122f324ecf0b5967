/*
 * Builds a ready test session for the capture steps and gives helpers for upload tests. The
 * constructor starts a plain-HTTP sandbox with automatic push off, saves its address, selects API
 * v2, stores a customer profile with an id and token, and installs an app configuration with one
 * step listing one document per given type. The free helpers filter the sandbox's request log for
 * document uploads, wait for an upload's first completion, and run a full credential start. Both
 * waits keep their promise and call counter in shared pointers, so a callback that arrives after
 * the wait has given up still finds them alive.
 */
#include "kyrel/steps/testsupport/StepSession.h"

#include <gtest/gtest.h>

#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"

#include <atomic>
#include <chrono>
#include <future>

namespace kyrel::testing {

StepSession::StepSession(const std::vector<std::string>& documentTypes) {
    SandboxServer::Options options;
    options.tls = false;
    options.autoPush = false;
    server_ = std::make_unique<SandboxServer>(options);
    UserDefaultUtility::saveToUserDefault(server_->httpURL(), ClientConstants::serverURL);
    ClientUtility::shared().setApiVersion(ApiVersions::v2);
    CustomerResponseModel profile;
    profile.id = kCustomerId;
    profile.token = "customer-token";
    CustomerUtility::shared().setCustomerInfo(profile);

    AppConfigModel config;
    StepConfig step;
    std::vector<DocumentModel> documents;
    // Each type gives one document with the id "doc-" plus the type and a single version of that
    // type, so {"passport"} gives "doc-passport". An empty list gives a step with no documents.
    for (const auto& type : documentTypes) {
        DocumentVersion version;
        version.type = type;
        documents.push_back(DocumentModel{"doc-" + type, std::vector<DocumentVersion>{version}});
    }
    step.documents = documents;
    // The configuration holds exactly one step.
    config.stepConfig = std::vector<StepConfig>{step};
    AppConfigStore::shared().setAppConfiguration(config);
}

std::vector<nlohmann::json> StepSession::documentUploads() const {
    return testing::documentUploads(*server_);
}

std::vector<nlohmann::json> documentUploads(SandboxServer& server) {
    // Log order is kept, and only an exact path match counts; entries with no "path" read as ""
    // and are skipped.
    std::vector<nlohmann::json> uploads;
    for (const auto& entry : server.requests())
        if (entry.value("path", "") == "/api/v2/document") uploads.push_back(entry);
    return uploads;
}

std::optional<bool> awaitUpload(const std::function<void(std::function<void(std::optional<bool>)>)>& upload) {
    auto done = std::make_shared<std::promise<std::optional<bool>>>();
    // Only the first completion sets the promise, because a second set_value on a std::promise
    // throws.
    auto calls = std::make_shared<std::atomic<int>>(0);
    upload([done, calls](std::optional<bool> ok) {
        if ((*calls)++ == 0) done->set_value(ok);
    });
    auto future = done->get_future();
    // The wait is bounded at 30 seconds, so a completion that never comes cannot hang the test.
    const bool ready = future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ready) << "the upload never completed";
    // On a time-out this gives nullopt, which looks the same as a completion that reported
    // nullopt; the EXPECT above is what marks the time-out.
    return ready ? future.get() : std::nullopt;
}

std::vector<std::string> StepSession::parts(const nlohmann::json& upload, const std::string& name) {
    std::vector<std::string> texts;
    // Parts whose "text" is not a string are skipped, and matching parts keep their order.
    for (const auto& part : upload["multipart"])
        if (part.value("name", "") == name && part["text"].is_string()) texts.push_back(part["text"]);
    return texts;
}

bool startCredentialSession(SandboxServer& server) {
    auto done = std::make_shared<std::promise<bool>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    CustomerRequestModel customer;
    customer.name = "Ada Lovelace";
    customer.idCardNumber = "11111111111";
    Kyrel::sharedInstance().initKyrel(server.httpURL(), "api-user", "api-pass-123", std::string("shh-secret"), customer,
                                      "en", UploadSource::KYC, ApiVersions::v2, [done, calls](auto profile, auto) {
                                          // Success here means only that a profile came back.
                                          if ((*calls)++ == 0) done->set_value(profile.has_value());
                                      });
    auto future = done->get_future();
    // The short-circuit calls get() only once the future is ready. The wait is bounded at 20
    // seconds.
    return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && future.get();
}

}  // namespace kyrel::testing
