/*
 * Drives the Kyrel facade's two starts, its push channel and its storage settings against one
 * SandboxServer shared by the whole suite and reached over plain HTTP. Each test resets the
 * server, the facade and its stores, and binds a fresh RecordingDelegate whose event strings
 * ("step:<id>:<rules>", "completion", "error:...") the tests compare. run() turns a start's
 * completion into a future, so a test reads the result in line, while paths() and the server's
 * socket list show which requests went out and in what order. Tests of early failures instead
 * check that the completion ran on the calling thread before initKyrel returned.
 */
#include "kyrel/core/Kyrel.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "kyrel/core/testsupport/KyrelTestAccess.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/NativeSocket.h"
#include "kyrel/net/testsupport/SandboxServer.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/ForkedChild.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::RecordingDelegate;
using testing::SandboxServer;

// Result of one start; both fields are empty when run() timed out.
struct StartResult {
    std::optional<CustomerResponseModel> profile;
    std::optional<NetworkError> error;
};

class KyrelTest : public ::testing::Test {
  protected:
    // The secret, user and password here must match what credentialStart() passes, or the login
    // and the signature checks fail.
    static void SetUpTestSuite() {
        SandboxServer::Options options;
        options.tls = false;
        options.secret = "shh-secret";
        options.username = "api-user";
        options.password = "api-pass-123";
        server = new SandboxServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // The previous test's socket closes on the server's side a moment after its teardown;
        // the reset keeps open sockets, so wait for it, or its close would count in this test.
        ASSERT_TRUE(server->waitForOpenSocketsAtMost(0)) << "a socket of an earlier test stays open";
        // The reset gives each test a server with no recorded requests.
        server->control("POST", "/__sandbox/reset");
        // host is a new RecordingDelegate for every test, so no earlier test's events show in its
        // counts.
        Kyrel::sharedInstance().setDelegate(host);
        Kyrel::sharedInstance().setMRZDelegate(host);
    }
    void TearDown() override {
        // The socket is closed before the facade is reset, so no reconnect runs into the next
        // test; the scheduler installed by the back-off test is removed too.
        Kyrel::sharedInstance().disconnectFromSocket();
        KyrelTestAccess::reset();
        KyrelService_ApiV2::setReconnectScheduler(nullptr);
    }

    /// Runs a start and waits for its completion, recording it as the event "completion".
    StartResult run(const std::function<void(Kyrel::Completion)>& start) {
        // Promise and counter are shared with the completion, which may run on a network thread.
        auto done = std::make_shared<std::promise<StartResult>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        start([this, done, calls](auto profile, auto error) {
            host->record("completion");
            // Only the first call sets the promise, since a second set_value would throw; every
            // call is still recorded, so tests can count them.
            if (calls->fetch_add(1) == 0) done->set_value(StartResult{std::move(profile), std::move(error)});
        });
        auto future = done->get_future();
        // A start that never completes fails the test after 15 seconds and returns an empty
        // result, so the caller's ASSERT on the profile stops it.
        if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
            ADD_FAILURE() << "the start never completed";
            return {};
        }
        return future.get();
    }
    // The defaults match the suite's server; a wrong password, a missing id card or another
    // address each give one failure case.
    StartResult credentialStart(const std::string& password = "api-pass-123",
                                std::optional<std::string> idCard = std::string("11111111111"),
                                std::optional<std::string> address = std::nullopt) {
        CustomerRequestModel customer;
        customer.name = "Ada Lovelace";
        customer.idCardNumber = idCard;
        // The reference captures are used only inside run(), which calls the start before
        // returning.
        return run([&](Kyrel::Completion completion) {
            Kyrel::sharedInstance().initKyrel(address.value_or(server->httpURL()), "api-user", password,
                                              std::string("shh-secret"), customer, "en", UploadSource::KYC,
                                              ApiVersions::v2, completion);
        });
    }
    StartResult tokenStart(const std::string& token) {
        return run([&](Kyrel::Completion completion) {
            Kyrel::sharedInstance().initKyrel(server->httpURL(), token, std::string("shh-secret"),
                                              std::nullopt, "en", std::string("KYC"), ApiVersions::v2,
                                              completion);
        });
    }
    // Each recorded request as "METHOD path", in the order the server received them.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : server->requests())
            out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return out;
    }
    // Counts the sockets the server still reports open.
    int openSockets() {
        int open = 0;
        for (const auto& s : server->sockets()) open += s["open"].get<bool>() ? 1 : 0;
        return open;
    }

    static SandboxServer* server;
    // The fixture's in-memory stores for the SDK's settings and credentials.
    testing::SessionStores stores;
    std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
};

SandboxServer* KyrelTest::server = nullptr;

// A full credential start sends login, configuration, profile creation, socket token and socket
// upgrade, in that order.
TEST_F(KyrelTest, CredentialStartCreatesTheCustomerAndOpensTheChannel) {
    auto result = credentialStart();
    ASSERT_TRUE(result.profile);
    EXPECT_FALSE(result.error);
    // The channel opens after the completion, so the test waits for its requests before comparing
    // paths.
    ASSERT_TRUE(server->waitFor(5, 1));
    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "POST /api/v2/user/login", "GET /api/v2/company/sandbox-company/config/app",
                           "POST /api/v2/profile", "POST /api/v2/user/socket_token", "GET /socket/"}));
    // Every HTTP request is signed with the shared secret; the socket upgrade is left out of the
    // check.
    for (const auto& r : server->requests())
        if (r["path"] != "/socket/") {
            EXPECT_EQ(r["signature_valid"], true) << r["path"];
        }
    EXPECT_TRUE(AppConfigUtility::shared().appConfiguration());
    // The customer token is now the SDK token, not the login token.
    EXPECT_EQ(ClientUtility::shared().retrieveSDKLoginInfo().token, result.profile->token);
    EXPECT_EQ(CustomerUtility::shared().customerId(), result.profile->id);
    // Exactly two events: the step event, with nothing after the id because the new profile has no
    // rules, and then the completion.
    auto events = host->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "step:" + *result.profile->id + ":");
    EXPECT_EQ(events[1], "completion");
}

TEST_F(KyrelTest, AServerAddressWithItsSchemeInUpperCaseOpensThePushChannelToo) {
    std::string address = server->httpURL();
    ASSERT_EQ(address.rfind("http://", 0), 0u);
    // Turns the "http" prefix into "HTTP"; the start must still open its push channel.
    address.replace(0, 4, "HTTP");
    auto result = credentialStart("api-pass-123", std::string("11111111111"), address);
    ASSERT_TRUE(result.profile);
    ASSERT_TRUE(server->waitFor(5, 1));
    EXPECT_EQ(paths().back(), "GET /socket/");
}

TEST_F(KyrelTest, FailedCredentialStartsCompleteWithTheErrorAndOpenNoChannel) {
    // A wrong password fails at the login with the server's 401.
    auto wrong = credentialStart("wrong-password");
    EXPECT_FALSE(wrong.profile);
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->error_code, 401);

    // A missing id card number fails with idCardNumber before any profile is posted.
    auto noIdCard = credentialStart("api-pass-123", std::nullopt);
    EXPECT_FALSE(noIdCard.profile);
    ASSERT_TRUE(noIdCard.error);
    EXPECT_EQ(noIdCard.error->error_code, ServiceErrorCode::idCardNumber);
    for (const auto& p : paths()) {
        EXPECT_NE(p, "POST /api/v2/profile");
        EXPECT_NE(p, "POST /api/v2/user/socket_token");
    }
    // Each of the two failed starts reached the host exactly once.
    EXPECT_EQ(host->count("completion"), 2u);
}

TEST_F(KyrelTest, TokenStartRunsInTheSpecifiedOrder) {
    auto created = credentialStart();
    ASSERT_TRUE(created.profile && created.profile->token);
    // The first start opens its channel after completing: let it finish before the reset.
    ASSERT_TRUE(server->waitFor(5, 1));
    // Disconnecting and resetting the server and the singletons leaves only the token start's
    // requests and state to check.
    Kyrel::sharedInstance().disconnectFromSocket();
    server->control("POST", "/__sandbox/reset");
    testing::SessionStores::resetSingletons();
    auto fresh = std::make_shared<RecordingDelegate>();
    host = fresh;
    Kyrel::sharedInstance().setDelegate(host);
    testing::LogCapture log;
    std::atomic<bool> channelStartedBeforeRules{false};
    // Runs as each event is recorded: when the step event arrives, it notes whether the log
    // already shows the socket connected.
    fresh->onEvent = [&](const std::string& event) {
        if (event.rfind("step:", 0) == 0) channelStartedBeforeRules = log.contains("socket Connected");
    };

    auto result = tokenStart(*created.profile->token);
    ASSERT_TRUE(result.profile);
    EXPECT_EQ(result.profile->id, created.profile->id);
    ASSERT_TRUE(server->waitFor(4, 1));
    // The token start skips login and profile creation and fetches the existing profile by its id.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v2/company/sandbox-company/config/app",
                                                 "GET /api/v2/profile/" + *created.profile->id,
                                                 "POST /api/v2/user/socket_token", "GET /socket/"}));
    EXPECT_TRUE(channelStartedBeforeRules);
    EXPECT_TRUE(AppConfigUtility::shared().appConfiguration());
    EXPECT_EQ(host->events(), (std::vector<std::string>{"step:" + *created.profile->id + ":", "completion"}));
}

TEST_F(KyrelTest, AHostWithoutLogSetUpSeesNothingOnStderr) {
    // The starts print their console lines ("200", "201", "socket Connected", "Connect called",
    // the token complaint); a host that set up no log sees none of them.
    ::testing::internal::CaptureStderr();
    // Both starts and one failure run, so each console line listed above had its chance to appear.
    auto created = credentialStart();
    ASSERT_TRUE(created.profile && created.profile->token);
    EXPECT_TRUE(tokenStart(*created.profile->token).profile);
    EXPECT_FALSE(tokenStart("garbage").profile);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(KyrelTest, UndecodableTokenFailsTheStartWithoutUsingTheEarlierSession) {
    // An earlier session's token and company sit in the client store before the start.
    ClientUtility::shared().saveSDKLoginInfo(
        ClientLoginResponseModel{std::string("old-tok"), std::nullopt, std::string("old-company")});
    auto result = tokenStart("garbage");
    EXPECT_FALSE(result.profile);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->error_message, "Customer JWT token must be provided");
    // Not a single request: the start did not go on with the old token.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(KyrelTest, AStartTellsAnUndecodableTokenFromAnAddressTheCredentialsMayNotGoTo) {
    const std::string token = testing::makeCustomerToken("p-1", "sandbox-company");
    struct Case {
        const char* name;
        std::function<void(Kyrel::Completion)> start;
        std::int64_t code;
        const char* message;
    };
    // Each case must complete in line with its own code and message; the plain address of another
    // machine is refused, while every other test uses the sandbox's own plain address.
    const Case cases[] = {
        {"token start, undecodable token",
         [&](Kyrel::Completion done) {
             Kyrel::sharedInstance().initKyrel(server->httpURL(), "garbage", std::nullopt, std::nullopt, "en",
                                               std::string("KYC"), ApiVersions::v2, done);
         },
         10605, "Customer JWT token must be provided"},
        {"token start, plain address of another machine",
         [&](Kyrel::Completion done) {
             Kyrel::sharedInstance().initKyrel("http://kyc.invalid", token, std::nullopt, std::nullopt, "en",
                                               std::string("KYC"), ApiVersions::v2, done);
         },
         10609, "Server URL must be an https address"},
        {"credential start, plain address of another machine",
         [&](Kyrel::Completion done) {
             CustomerRequestModel customer;
             customer.idCardNumber = "11111111111";
             Kyrel::sharedInstance().initKyrel("http://kyc.invalid", "api-user", "api-pass-123", std::nullopt,
                                               customer, "en", UploadSource::KYC, ApiVersions::v2, done);
         },
         10609, "Server URL must be an https address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StartResult> early;
        const auto caller = std::this_thread::get_id();
        // Only a call on this thread, made before initKyrel returns, counts; a later call from a
        // network thread leaves early empty.
        c.start([&early, caller](auto profile, auto error) {
            if (std::this_thread::get_id() == caller) early = StartResult{profile, error};
        });
        ASSERT_TRUE(early);  // before initKyrel returned, nothing sent
        EXPECT_FALSE(early->profile);
        ASSERT_TRUE(early->error);
        EXPECT_EQ(early->error->error_code, c.code);
        EXPECT_EQ(early->error->error_message, c.message);
    }
    // None of the three cases sent anything to the sandbox.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(KyrelTest, ApiV1SessionsRunWithoutAPushChannel) {
    CustomerRequestModel customer;
    customer.name = "Ada Lovelace";
    customer.idCardNumber = "11111111111";
    // The same credential start on API v1: other paths, and no socket token or socket.
    auto first = run([&](Kyrel::Completion completion) {
        Kyrel::sharedInstance().initKyrel(server->httpURL(), "api-user", "api-pass-123", std::string("shh-secret"),
                                          customer, "en", UploadSource::KYC, ApiVersions::v1, completion);
    });
    ASSERT_TRUE(first.profile) << (first.error ? first.error->error_message.value_or("") : "");
    ASSERT_TRUE(first.profile->id && first.profile->token);
    const auto id = *first.profile->id;
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/user/login/", "GET /api/v1/company/1001/app_configs",
                                                 "POST /api/v1/customer"}));
    for (const auto& r : server->requests()) EXPECT_EQ(r["signature_valid"], true) << r["path"];
    ASSERT_TRUE(AppConfigUtility::shared().appConfiguration());
    // The v1 configuration is parsed into step configs, the first with id "1".
    EXPECT_EQ((*AppConfigUtility::shared().appConfiguration()->stepConfig)[0].id, "1");
    EXPECT_EQ(ClientUtility::shared().retrieveSDKLoginInfo().token, first.profile->token);
    // The v1 profile carries rules, so the step event lists them as id=status pairs joined by
    // commas.
    EXPECT_EQ(host->events(), (std::vector<std::string>{"step:" + id + ":1=NOT_UPLOADED,2=NOT_UPLOADED", "completion"}));
    EXPECT_TRUE(server->sockets().empty());

    // The token start with the customer token the v1 server issued (integer ids in its payload).
    server->clearRequests();
    auto second = run([&](Kyrel::Completion completion) {
        Kyrel::sharedInstance().initKyrel(server->httpURL(), *first.profile->token, std::string("shh-secret"),
                                          std::nullopt, "en", std::string("KYC"), ApiVersions::v1, completion);
    });
    ASSERT_TRUE(second.profile);
    EXPECT_EQ(second.profile->id, id);
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v1/company/1001/app_configs",
                                                 "GET /api/v1/customer/detail/" + id}));
    EXPECT_TRUE(server->sockets().empty());

    // One wrong leaf in the configuration fails the start and stores none of it.
    AppConfigStore::shared().resetForTesting();
    // The scripted configuration carries one wrong leaf, hideLogo given as a string; the start
    // fails with 10501 and stores no configuration.
    server->scriptReply({{"path", "/api/v1/company/1001/app_configs"},
                         {"json", {{"general_configs", {{"hideLogo", "true"}}}, {"step_configs", json::array()}}}});
    auto third = run([&](Kyrel::Completion completion) {
        Kyrel::sharedInstance().initKyrel(server->httpURL(), *first.profile->token, std::string("shh-secret"),
                                          std::nullopt, "en", std::string("KYC"), ApiVersions::v1, completion);
    });
    EXPECT_FALSE(third.profile);
    ASSERT_TRUE(third.error);
    EXPECT_EQ(third.error->error_code, 10501);
    EXPECT_FALSE(AppConfigUtility::shared().appConfiguration());
}

/// The SDK's files in a folder of this test, through the facade's own setters, as a host sets
/// them; the stores go back to the fixture's in-memory ones afterwards.
class KyrelStorageTest : public KyrelTest {
  protected:
    void TearDown() override {
        KyrelTest::TearDown();
        // Back to the default folder after the base teardown has reset the facade.
        Kyrel::sharedInstance().setStorageFolder({});
    }
    /// Runs a token start, noting whether it completed before initKyrel returned, on this thread.
    StartResult tokenStartNoting(bool& completedBeforeReturn) {
        // The completion counts only if it runs on this thread before initKyrel returns; otherwise
        // the result stays empty and completedBeforeReturn is false.
        std::optional<StartResult> early;
        const auto caller = std::this_thread::get_id();
        Kyrel::sharedInstance().initKyrel(
            server->httpURL(), testing::makeCustomerToken("p-1", "sandbox-company"), std::nullopt, std::nullopt,
            "en", std::string("KYC"), ApiVersions::v2, [&early, caller](auto profile, auto error) {
                if (std::this_thread::get_id() == caller) early = StartResult{profile, error};
            });
        completedBeforeReturn = early.has_value();
        return early.value_or(StartResult{});
    }
    // A 32-byte key filled with one value; the 16-byte case below is refused as missing.
    static SecretBytes key(std::uint8_t fill) { return SecretBytes(Bytes(32, fill)); }

    testing::TempFolder folder;
};

TEST_F(KyrelStorageTest, StartsThatCannotKeepTheirSecretsFailAtOnceAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> settings;
        int code;
    };
    const Case cases[] = {
        {"no key given", [](const auto& dir) { Kyrel::sharedInstance().setStorageFolder(dir);
                                                // Clears the standard credential store so that no
                                                // key is present.
                                                platform::CredentialStore::setStandard(nullptr); },
         StartError::credentialStoreKeyMissing},
        {"a key of the wrong size",
         [](const auto& dir) { Kyrel::sharedInstance().setStorageFolder(dir);
                               Kyrel::sharedInstance().setCredentialStoreKey(SecretBytes(Bytes(16, 1))); },
         StartError::credentialStoreKeyMissing},
        {"a folder reused with another key",
         [](const auto& dir) {
             Kyrel::sharedInstance().setStorageFolder(dir);
             Kyrel::sharedInstance().setCredentialStoreKey(key(1));
             // Writes one value under key 1, so the store file exists, sealed with it, before key
             // 2 is set.
             ASSERT_EQ(platform::CredentialStore::standard()->setString("sdkToken", "t"), platform::CredentialStatus::ok);
             Kyrel::sharedInstance().setCredentialStoreKey(key(2));
         },
         StartError::credentialStoreKeyMismatch},
        // A folder missing at the start is made by the first write; one that cannot be made would
        // keep nothing of the session.
        {"a storage folder behind a link that leads nowhere",
         [](const auto& dir) {
             // The link points at a profile folder that does not exist.
             std::filesystem::create_directory_symlink(dir / "profile", dir / "link");
             Kyrel::sharedInstance().setStorageFolder(dir / "link");
             Kyrel::sharedInstance().setCredentialStoreKey(key(1));
         },
         StartError::credentialStoreUnavailable},
        {"a storage folder under a parent that makes no folders (procfs)",
         [](const auto&) {
             // procfs allows no new folders, so the store folder can never be made.
             Kyrel::sharedInstance().setStorageFolder("/proc/kyrel-test/profile");
             Kyrel::sharedInstance().setCredentialStoreKey(key(1));
         },
         StartError::credentialStoreUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for every case, so no case sees another's files.
        testing::TempFolder dir;
        c.settings(dir.path());
        bool early = false;
        auto result = tokenStartNoting(early);
        // Every refusal comes before initKyrel returns and before any request.
        EXPECT_TRUE(early);
        EXPECT_FALSE(result.profile);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->error_code, c.code);
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST_F(KyrelStorageTest, KeyAndFolderMayComeInEitherOrder) {
    // A home of this test, so that a credential file put in the default folder would show.
    testing::TempFolder home;
    // The variable is saved here and restored right after the start, before any ASSERT can end the
    // test.
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Key first, folder second: the credential file must still land in the folder.
    Kyrel::sharedInstance().setCredentialStoreKey(key(7));
    Kyrel::sharedInstance().setStorageFolder(folder.path());
    auto result = credentialStart();
    previous ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

    ASSERT_TRUE(result.profile);
    EXPECT_TRUE(std::filesystem::exists(folder / "credentials.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder / "defaults.json"));
    // Nothing was written to the default folder under the redirected home.
    EXPECT_FALSE(std::filesystem::exists(home / "kyrel"));
    // Sealed under the key given first, in the folder given second.
    platform::FileCredentialStore sealed(folder / "credentials.bin", key(7));
    // The password is kept under "appPwd" and opens with the key set first.
    EXPECT_EQ(sealed.getString("appPwd"), "api-pass-123");
}

// A host that clears its storage folder between sessions (at a logout, say) while it runs: the
// next session starts on empty stores and keeps its token and password, in this run and the next.
TEST_F(KyrelStorageTest, ASessionAfterTheHostRemovedItsStorageFolderKeepsItsToken) {
    const auto data = folder / "data";
    Kyrel::sharedInstance().setStorageFolder(data);
    Kyrel::sharedInstance().setCredentialStoreKey(key(5));
    ASSERT_TRUE(credentialStart().profile);
    Kyrel::sharedInstance().disconnectFromSocket();
    ASSERT_TRUE(server->waitForOpenSocketsAtMost(0));
    // Removes the whole folder while the process keeps running.
    std::filesystem::remove_all(data);

    auto result = credentialStart();
    ASSERT_TRUE(result.profile);
    ASSERT_TRUE(result.profile->token);
    // The token read back is the second session's own.
    EXPECT_EQ(ClientUtility::shared().retrieveSDKLoginInfo().token, *result.profile->token);
    // As the next run finds the folder.
    platform::FileCredentialStore next(data / "credentials.bin", key(5));
    EXPECT_EQ(next.getString("appPwd"), "api-pass-123");
    EXPECT_EQ(next.getString(ClientConstants::sdkToken), *result.profile->token);
}

TEST(KyrelFacade, BundleIsTheResourceLocatorsAnswerNeverTheCurrentDirectory) {
    // A bundle planted in the current directory is no bundle of the SDK.
    testing::TempFolder planted;
    // A folder with the SDK bundle's name in the working directory.
    std::filesystem::create_directories(planted / "Kyrel.bundle");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(planted.path());
    // An empty location leaves the choice to the resource locator.
    platform::ResourceBundle::setLocation({});
    const auto found = Kyrel::sharedInstance().bundle();
    const auto located = platform::ResourceBundle::location();
    testing::TempFolder chosen;
    platform::ResourceBundle::setLocation(chosen.path());
    const auto set = Kyrel::sharedInstance().bundle();
    platform::ResourceBundle::setLocation({});
    // The working directory goes back before any check can end the test.
    std::filesystem::current_path(previous);

    EXPECT_NE(found, planted / "Kyrel.bundle");
    EXPECT_EQ(found, located);
    EXPECT_EQ(set, chosen.path());  // a folder the host sets later counts at once
}

TEST_F(KyrelTest, PushedMessagesReachTheDelegatesOnlyForTheCurrentCustomer) {
    auto started = credentialStart();
    ASSERT_TRUE(started.profile);
    const auto me = *started.profile->id;
    ASSERT_TRUE(server->waitFor(5, 1));
    auto profile = *CustomerUtility::shared().customerInfo();
    KYCRuleModel r1, r2;
    r1.id = "r1";
    r1.status = "NOT_UPLOADED";
    r2.id = "r2";
    r2.status = "NOT_UPLOADED";
    // Gives the stored profile two rules, both NOT_UPLOADED, for the pushed results to change.
    profile.rules = std::vector{r1, r2};
    CustomerUtility::shared().setCustomerInfo(profile);

    auto rules = json::array({{{"id", "r1"}, {"status", "APPROVED"}}, {{"id", "r2"}, {"status", "WEIRD"}}});
    // This first frame is for another profile and must change nothing.
    server->push({{"json", {{"type", "step_results"}, {"profile", "someone-else"}, {"message", rules}}}});
    server->push({{"json", {{"type", "step_results"}, {"profile", me}, {"message", rules}}}});
    ASSERT_TRUE(host->waitFor("step:" + me + ":r1", 1));
    auto stored = *CustomerUtility::shared().customerInfo()->rules;
    // r1 takes the pushed APPROVED; r2 keeps its status, as WEIRD is not stored, yet the delegate
    // event reports both pushed statuses.
    EXPECT_EQ(stored[0].status, "APPROVED");
    EXPECT_EQ(stored[1].status, "NOT_UPLOADED");
    EXPECT_EQ(host->count("step:" + me + ":r1=APPROVED,r2=WEIRD"), 1u);

    // Another customer's results change nothing.
    server->push({{"json",
                   {{"type", "step_results"},
                    {"profile", "someone-else"},
                    {"message", json::array({{{"id", "r1"}, {"status", "REJECTED"}}})}}}});
    server->push(
        {{"json", {{"type", "profile_status"}, {"profile", me}, {"message", {{"status", "APPROVED"}}}}}});
    // Waiting for this later frame of the own profile shows that the other customer's REJECTED
    // frame, pushed before it, was already passed over.
    ASSERT_TRUE(host->waitFor("profile:" + me + ":APPROVED"));
    EXPECT_EQ((*CustomerUtility::shared().customerInfo()->rules)[0].status, "APPROVED");
    EXPECT_EQ(host->count("step:someone-else"), 0u);

    json mrz = {{"MRZDocumentNumber", "L898902C3"}, {"MRZDocumentNumberCD", "6"},
                {"MRZBirthDate", "740812"},         {"MRZBirthDateCD", "2"},
                {"MRZExpiryDate", "120415"},        {"MRZExpiryDateCD", "9"}};
    server->push(
        {{"json",
          {{"type", "mrz_result"}, {"profile", me}, {"message", {{"result", mrz}, {"page", "pg-1"}}}}}});
    ASSERT_TRUE(host->waitFor("mrz:L898902C3:pg-1"));
    server->push({{"json", {{"type", "mrz_result"}, {"profile", "someone-else"}}}});
    // An MRZ frame for another profile reports NFC_error with 10407.
    ASSERT_TRUE(host->waitFor("error:NFC_error:10407"));
    server->push({{"json", {{"type", "mrz_result"}, {"profile", me}, {"message", {{"page", "x"}}}}}});
    // An MRZ message without its result reports mrz_result with 10501.
    ASSERT_TRUE(host->waitFor("error:mrz_result:10501"));
    server->push({{"json", {{"type", "profile_status"}, {"profile", "end"}, {"message", {}}}}});
    // Frames are handled in order: once a later frame is through, the undecodable MRZ was
    // reported exactly once and raised no second error.
    server->push(
        {{"json", {{"type", "profile_status"}, {"profile", me}, {"message", {{"status", "DONE"}}}}}});
    ASSERT_TRUE(host->waitFor("profile:" + me + ":DONE"));
    EXPECT_EQ(host->count("error:"), 2u);
    // No MRZ event without a result was delivered.
    EXPECT_EQ(host->count("mrz:nil"), 0u);
}

TEST_F(KyrelTest, CloseCodesDecideTheReconnect) {
    auto started = credentialStart();
    ASSERT_TRUE(started.profile);
    ASSERT_TRUE(server->waitFor(5, 1));

    // 4001: a fresh socket token, then a new connection.
    server->clearRequests();
    server->push({{"close", 4001}});
    ASSERT_TRUE(server->waitFor(2, 1));
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v2/user/socket_token", "GET /socket/"}));

    // 1006-like drops: reconnect with the stored token, no token request.
    server->clearRequests();
    server->push({{"drop", true}});
    ASSERT_TRUE(server->waitFor(1, 1));
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /socket/"}));

    // A close with 1006 (abnormal closure) reconnects the same way.
    server->clearRequests();
    server->push({{"close", 1006}});
    ASSERT_TRUE(server->waitFor(1, 1));
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /socket/"}));

    // 1000 from the server: nothing more.
    server->clearRequests();
    // Socket count before the close, to show that no socket is added after it.
    auto before = server->sockets().size();
    server->push({{"close", 1000}});
    ASSERT_TRUE(server->waitFor(0, 0));
    // A later frame pushed to nobody proves no new socket arrived in between.
    EXPECT_EQ(server->push({{"json", {{"type", "x"}}}}), 0);
    EXPECT_EQ(server->sockets().size(), before);
    EXPECT_TRUE(server->requests().empty());
}

// -1001 is the client's own handshake time-out, not a code a server can send, so this row of the
// close-code table waits out the socket's full 60-second handshake time.
TEST_F(KyrelTest, AHandshakeTimeoutReconnectsWithAFreshSocketToken) {
    auto started = credentialStart();
    ASSERT_TRUE(started.profile);
    ASSERT_TRUE(server->waitFor(5, 1));

    // The next handshake stalls past a short time-out; the server closing the current socket
    // starts it.
    const NetworkLimits before = Kyrel::sharedInstance().networkLimits();
    NetworkLimits limits = before;
    // The handshake time-out is cut to two seconds so that the stalled reply below ends it.
    limits.socketHandshakeTimeout = std::chrono::seconds(2);
    Kyrel::sharedInstance().setNetworkLimits(limits);
    server->clearRequests();
    server->scriptReply({{"method", "GET"}, {"path", "/socket/"}, {"delay", 30}, {"action", "passthrough"}});
    server->push({{"close", 1011}});
    const bool reconnected = server->waitFor(2, 1, std::nullopt, std::chrono::seconds(60));
    // The limits are restored before the ASSERT, so a failure leaves no short time-out to later
    // tests.
    Kyrel::sharedInstance().setNetworkLimits(before);
    ASSERT_TRUE(reconnected);
    // The stalled socket request, then a fresh token, then the new socket.
    EXPECT_EQ(paths(),
              (std::vector<std::string>{"GET /socket/", "POST /api/v2/user/socket_token", "GET /socket/"}));
}

TEST_F(KyrelTest, DisconnectClosesWith1000AndNothingReconnects) {
    auto started = credentialStart();
    ASSERT_TRUE(started.profile);
    ASSERT_TRUE(server->waitFor(5, 1));
    Kyrel::sharedInstance().disconnectFromSocket();
    ASSERT_TRUE(server->waitForOpenSocketsAtMost(0));
    ASSERT_TRUE(server->waitFor(0, std::nullopt, 1));
    // Disconnecting also clears the stored socket token.
    EXPECT_EQ(ClientUtility::shared().socketToken(), "");
    auto sockets = server->sockets();
    ASSERT_EQ(sockets.size(), 1u);
    // The client closed with 1000, the normal closure code.
    EXPECT_EQ(sockets[0]["client_close_code"], 1000);
    server->clearRequests();
    // push returns how many sockets received the frame; zero shows none was reopened.
    EXPECT_EQ(server->push({{"json", {{"type", "x"}}}}), 0);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(jxWebsocket::shared().cNativeSocket());
}

TEST_F(KyrelTest, ConsecutiveFailedConnectsBackOff) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::chrono::milliseconds> delays;
    KyrelService_ApiV2::setReconnectScheduler(
        [&](std::chrono::milliseconds delay, std::function<void()> work) {
            bool run = false;
            {
                std::lock_guard lock(m);
                delays.push_back(delay);
                run = delays.size() < 4;  // then stop retrying
                cv.notify_all();
            }
            if (run) work();
        });
    auto started = credentialStart();
    ASSERT_TRUE(started.profile);
    ASSERT_TRUE(server->waitFor(5, 1));
    // The server goes away: every reconnect is refused.
    UserDefaultUtility::saveToUserDefault(std::string("http://127.0.0.1:1"), ClientConstants::serverURL);
    server->push({{"close", 1011}});
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return delays.size() >= 4; }));
    using std::chrono::milliseconds;
    // The first retry is immediate; after it the delays start at 500 ms and double.
    EXPECT_EQ(delays, (std::vector<milliseconds>{milliseconds(0), milliseconds(500), milliseconds(1000),
                                                 milliseconds(2000)}));
}

TEST_F(KyrelTest, BothStartsLogNoSecretOrPersonalData) {
    testing::LogCapture log;
    auto created = credentialStart();
    ASSERT_TRUE(created.profile && created.profile->token);
    auto again = tokenStart(*created.profile->token);
    ASSERT_TRUE(again.profile);
    ASSERT_TRUE(server->waitFor(1, 1));
    const auto text = log.text();
    EXPECT_FALSE(text.empty());
    // Each listed secret must be absent from the logs; the ASSERT on emptiness matters because
    // find of an empty string always succeeds.
    for (const std::string& secret : std::vector<std::string>{
             std::string("api-pass-123"), std::string("shh-secret"), *created.profile->token,
             std::string("Ada"), std::string("11111111111"), ClientUtility::shared().socketToken()}) {
        ASSERT_FALSE(secret.empty());
        // Only the first three characters go into the failure message.
        EXPECT_EQ(text.find(secret), std::string::npos) << "leaked: " << secret.substr(0, 3) << "...";
    }
    for (const auto& r : server->requests())
        if (r["path"] == "/api/v2/user/login") {
            // The login request body, as sent, must not appear in the logs either.
            EXPECT_EQ(text.find(r["json"].dump()), std::string::npos);
        }
}

TEST(KyrelFacade, SettingsPinningAndDelegates) {
    testing::SessionStores stores;
    auto& kyrel = Kyrel::sharedInstance();
    EXPECT_EQ(&kyrel, &Kyrel::sharedInstance());
    // The facade's version string.
    EXPECT_EQ(kyrel.version, "3.4.7");

    kyrel.setUploadSource(std::string("SOMETHING"));
    EXPECT_EQ(ClientUtility::shared().uploadSource(), "SOMETHING");
    kyrel.setUploadSource(UploadSource::KYC);
    EXPECT_EQ(ClientUtility::shared().uploadSource(), "KYC");
    kyrel.setSharedSecret("k");
    EXPECT_EQ(ClientUtility::shared().cryptoKey(), "k");

    testing::TempFolder folder;
    // A missing certificate file throws and leaves pinning off.
    EXPECT_THROW(kyrel.setSSLPinning((folder / "missing.der").string()), std::filesystem::filesystem_error);
    EXPECT_FALSE(kyrel.isSSLEnabled());
    // A PEM text file; setSSLPinning rejects it with error 10604.
    testing::TempFolder::write(folder / "cert.pem", asBytes("-----BEGIN CERTIFICATE-----\nAAAA\n"));
    try {
        kyrel.setSSLPinning((folder / "cert.pem").string());
        ADD_FAILURE() << "a PEM file was accepted";
    } catch (const KyrelError& e) {
        EXPECT_EQ(e.error_code, 10604);
    }
    EXPECT_FALSE(kyrel.isSSLEnabled());

    auto host = std::make_shared<RecordingDelegate>();
    kyrel.setDelegate(host);
    kyrel.setMRZDelegate(host);
    EXPECT_EQ(kyrel.delegate(), host);
    kyrel.removeDelegates();
    EXPECT_FALSE(kyrel.delegate());
    EXPECT_FALSE(kyrel.mrzDelegate());
    {
        // The facade keeps the delegate only weakly: once this last strong reference goes,
        // delegate() is empty.
        auto released = std::make_shared<RecordingDelegate>();
        kyrel.setDelegate(released);
    }
    EXPECT_FALSE(kyrel.delegate());
    kyrel.disconnectFromSocket();  // no session: nothing happens
    // Resets the facade as the fixture's teardown would.
    KyrelTestAccess::reset();
}

// The credential store opens at the start, under the facade's lock, when the key came before any
// folder. What it logs there (another process holds the folder) reaches the host's sink only once
// that lock is let go, so a sink that calls the facade lets the start complete.
TEST(KyrelFacade, ALogSinkThatCallsTheFacadeLetsAStartOnAFolderInUseComplete) {
    testing::TempFolder home;  // the default folder, $XDG_CONFIG_HOME/kyrel, is in use by another process
    // Another process opens the default folder's store and keeps it open, so this process finds
    // the folder in use.
    testing::ForkedChild other(
        [&] { (new platform::FileKeyValueStore(home / "kyrel"))->setString("k", "v"); });
    ASSERT_TRUE(other.running());
    // Runs in a child process; in the answer, bit 1 means nothing was logged, bit 2 a wrong or
    // missing refusal, and -1 a hang.
    const int answer = testing::answerOfAForkedChild([&] {
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        auto& sdk = Kyrel::sharedInstance();
        // An empty folder means the default under XDG_CONFIG_HOME.
        sdk.setStorageFolder({});
        sdk.setCredentialStoreKey(SecretBytes(Bytes(32, 7)));  // opened at the start
        int lines = 0;
        setLogSink([&](std::string_view) {
            ++lines;
            // The sink calls back into the facade; had it run under the facade's lock, the start
            // would hang.
            sdk.setDelegate(std::weak_ptr<KyrelDelegate>());
        });
        std::optional<int> code;
        sdk.initKyrel("https://127.0.0.1:9", testing::makeCustomerToken("p-1", "sandbox-company"),
                      std::nullopt, std::nullopt, "en", std::string("KYC"), ApiVersions::v2,
                      [&](auto, auto error) {
                          if (error) code = error->error_code;
                      });
        return (lines > 0 ? 0 : 1) | (code == StartError::credentialStoreUnavailable ? 0 : 2);
    });
    EXPECT_EQ(answer, 0) << "1: nothing was logged; 2: no refusal at the start; -1: it hung";
}

TEST(KyrelFacade, StepResultsWithARuleWithoutIdStopThere) {
    testing::SessionStores stores;
    auto host = std::make_shared<RecordingDelegate>();
    Kyrel::sharedInstance().setDelegate(host);
    CustomerResponseModel profile;
    profile.id = "me";
    KYCRuleModel a, b;
    a.id = "a";
    a.status = "NOT_UPLOADED";
    b.id = "b";
    b.status = "NOT_UPLOADED";
    profile.rules = std::vector{a, b};
    CustomerUtility::shared().setCustomerInfo(profile);
    // A step-results message for the stored profile "me", with an id-less rule in the middle.
    wsStepResponse message;
    message.profile = "me";
    KYCRuleModel ua = a, noId, ub = b;
    ua.status = "APPROVED";
    ub.status = "APPROVED";
    message.message = std::vector{ua, noId, ub};
    // Handed to the facade directly, with no socket involved.
    KyrelTestAccess::push(message);
    auto rules = *CustomerUtility::shared().customerInfo()->rules;
    // Rule a, before the id-less rule, is updated; b, after it, keeps NOT_UPLOADED, and the
    // delegate is not told.
    EXPECT_EQ(rules[0].status, "APPROVED");
    EXPECT_EQ(rules[1].status, "NOT_UPLOADED");
    EXPECT_TRUE(host->events().empty());

    message.message = std::vector<KYCRuleModel>{};
    KyrelTestAccess::push(message);
    // An empty rule list still reaches the delegate, as a step event with nothing after the id.
    EXPECT_EQ(host->events(), std::vector<std::string>{"step:me:"});
    KyrelTestAccess::reset();
}

}  // namespace
}  // namespace kyrel
