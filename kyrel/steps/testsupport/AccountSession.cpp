/*
 * Implements the account-step test fixture. One sandbox per suite runs on plain HTTP with the
 * secret and credentials that start passes to initKyrel. Each test resets the sandbox and installs
 * a recording host. start waits for the session's setup requests, then resets the account steps
 * and clears the request log and the recorded events, so that a test sees only its own traffic.
 */
#include "kyrel/steps/testsupport/AccountSession.h"

#include "kyrel/core/testsupport/KyrelTestAccess.h"
#include "kyrel/steps/biologin/BioLogin.h"
#include "kyrel/steps/config/Config.h"
#include "kyrel/steps/customerinfo/CustomerInfo.h"
#include "kyrel/steps/questionnaire/Questionnaire.h"

namespace kyrel::testing {

// Shared by every test in the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
SandboxServer* AccountSession::server = nullptr;

void AccountSession::SetUpTestSuite() {
    SandboxServer::Options options;
    options.tls = false;
    options.secret = "account-secret";
    options.username = "api-user";
    options.password = "api-pass";
    server = new SandboxServer(options);
}

void AccountSession::TearDownTestSuite() {
    delete server;
    server = nullptr;
}

void AccountSession::SetUp() {
    // Clears the sandbox's state left by the previous test, since the server is shared.
    server->control("POST", "/__sandbox/reset");
    Kyrel::sharedInstance().setDelegate(host);
}

void AccountSession::TearDown() {
    Kyrel::sharedInstance().disconnectFromSocket();
    KyrelTestAccess::reset();
}

std::optional<CustomerResponseModel> AccountSession::start(ApiVersions version) {
    CustomerRequestModel customer;
    customer.name = "Ada";
    customer.idCardNumber = "11111111111";
    std::optional<CustomerResponseModel> profile;
    awaitCompletion([&](auto done) {
        Kyrel::sharedInstance().initKyrel(server->httpURL(), "api-user", "api-pass", std::string("account-secret"),
                                          customer, "en", UploadSource::KYC, version, [&, done](auto p, auto) {
                                              profile = p;
                                              done();
                                          });
    });
    // The push channel plays no part in these steps. Its socket-token request may still be on its
    // way (login, configuration, customer, then the token on v2): let it land before the log is
    // cleared.
    Kyrel::sharedInstance().disconnectFromSocket();
    // v2 makes four requests (login, configuration, customer, socket token); the other versions
    // make the first three. Waiting up to 30 s keeps a late request out of the test's log.
    EXPECT_TRUE(server->waitFor(version == ApiVersions::v2 ? 4 : 3, std::nullopt, std::nullopt,
                                std::chrono::seconds(30)));
    // Resetting after the start gives each step a service for the version just started.
    Questionnaire::sharedInstance().resetForTesting();
    Config::sharedInstance().resetForTesting();
    CustomerInfo::sharedInstance().resetForTesting();
    BioLogin::sharedInstance().resetForTesting();
    EXPECT_TRUE(profile && profile->id) << "the session did not start";
    server->clearRequests();
    // A fresh host, so that reports made during the start are not counted among the test's events.
    host = std::make_shared<RecordingDelegate>();
    Kyrel::sharedInstance().setDelegate(host);
    return profile;
}

void AccountSession::expectEvents(const std::vector<std::string>& expected) const {
    // The wait is bounded at 15 s; the comparison runs even if fewer events arrived, and then
    // fails.
    host->waitFor("", expected.size(), std::chrono::seconds(15));
    EXPECT_EQ(host->events(), expected);
}

std::vector<std::string> AccountSession::paths() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests())
        out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
}

}  // namespace kyrel::testing
