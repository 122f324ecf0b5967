/*
 * Checks the app configuration step against a scripted test server. The cases are a read before
 * anything is loaded, a fetch that replaces the stored configuration, failed fetches that leave it
 * as it was, an answer that carries nothing, and the v1 endpoint. Every test goes through the
 * shared Config instance, so any state carried between tests is reset explicitly. The fixture's
 * fetch() turns the asynchronous fetchAppConfig into a blocking call, and the test inspects its
 * result afterwards.
 */
#include "kyrel/steps/config/Config.h"

#include "kyrel/config/AppConfigStore.h"
#include "kyrel/steps/testsupport/AccountSession.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::awaitCompletion;

class ConfigTest : public testing::AccountSession {
  protected:
    struct Fetched {
        std::optional<AppConfigModel> config;
        std::optional<NetworkError> error;
    };
    // Blocks until the completion runs and returns whatever it passed. The by-reference capture of
    // `out` relies on awaitCompletion waiting for done() before it returns.
    Fetched fetch() {
        Fetched out;
        awaitCompletion([&](auto done) {
            Config::sharedInstance().fetchAppConfig([&, done](auto config, auto error) {
                out = {std::move(config), std::move(error)};
                done();
            });
        });
        return out;
    }
};

/// A service whose configuration answer carries neither a configuration nor an error; every
/// other operation is unused here.
class EmptyAnswerService final : public KyrelServiceProtocol {
  public:
    ErrorHandler& errorHandler() override { return handler_; }
    void setSSLPinning(const std::string&) override {}
    void registerErrors() override {}
    void login(const ClientLoginRequestModel&,
               Completion<std::optional<ClientLoginResponseModel>, std::optional<NetworkError>>) override {}
    void createCustomer(const CustomerRequestModel&,
                        Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>>) override {}
    void getCustomer(Completion<std::optional<CustomerResponseModel>, std::optional<NetworkError>>) override {}
    // This is the only override that answers: it calls the completion at once, on the caller's
    // thread, with both values empty. The other overrides never call their completion.
    void getAppConfig(Completion<std::optional<AppConfigModel>, std::optional<NetworkError>> result) override {
        result(std::nullopt, std::nullopt);
    }
    void uploadDoc(const DocUploadRequestModel&,
                   Completion<std::optional<bool>, std::optional<KyrelErrors>, std::optional<Strings>>) override {}
    void uploadForMRZ(const MrzRequestModel&,
                      Completion<std::optional<MrzModel>, std::optional<KyrelErrors>, std::optional<OptionalStrings>>)
        override {}
    void updateCustomer(const CustomerDetailModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void uploadBioLogin(const BioLoginModel&, const std::string&, const std::string&,
                        Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void uploadVideo(const VideoUploadRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void sendEmailOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void submitEmailOTP(const OTPRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void sendPhoneOTP(Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void submitPhoneOTP(const OTPRequestModel&, Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}
    void getQuestions(Completion<std::optional<std::vector<QuestionModel>>, std::optional<KyrelErrors>>) override {}
    void submitAsnwers(const std::vector<QuestionAnswerRequestModel>&,
                       Completion<std::optional<bool>, std::optional<KyrelErrors>>) override {}

  private:
    ErrorHandler handler_;
};

TEST_F(ConfigTest, BeforeAnyConfigurationIsLoadedTheReadThrows10400) {
    // Clears whatever an earlier test in the process loaded, so the read below finds no
    // configuration.
    AppConfigStore::shared().resetForTesting();
    try {
        (void)Kyrel::sharedInstance().appConfig().getApplicationConfig();
        // Reached only if the read returned normally; an error of any other type escapes the catch
        // and fails the test as well.
        FAIL() << "no error thrown";
    } catch (const KyrelError& e) {
        EXPECT_EQ(e.error_code, 10400);
        EXPECT_EQ(e.error_message, "No configuration loaded");
    }
}

TEST_F(ConfigTest, AFetchReplacesTheConfigurationAFailedOneKeepsIt) {
    ASSERT_TRUE(start(ApiVersions::v2));
    // The facade's accessor and the step's own singleton must be one object, or the fetches and
    // reads below would see different state.
    EXPECT_EQ(&Kyrel::sharedInstance().appConfig(), &Config::sharedInstance());
    const auto loaded = Config::sharedInstance().getApplicationConfig();

    // Serves a configuration that differs from the one loaded at start, so a successful fetch must
    // produce a value unequal to `loaded`.
    server->configure({{"app_config", {{"general_configs", {{"appBackground", "123456"}}}}}});
    auto fetched = fetch();
    ASSERT_TRUE(fetched.config);
    EXPECT_FALSE(fetched.error);
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v2/company/sandbox-company/config/app"});
    const auto fresh = Config::sharedInstance().getApplicationConfig();
    EXPECT_EQ(fresh, *fetched.config);
    EXPECT_NE(fresh, loaded);

    struct Case {
        const char* name;
        json reply;
        std::int64_t code;
    };
    // Each failing reply is paired with the error code the fetch must give. An HTTP status passes
    // through as its own code, while an unparsable body and JSON of the wrong shape both give
    // 10501.
    const Case cases[] = {
        {"500", {{"status", 500}}, 500},
        {"not JSON", {{"body", "{"}}, 10501},
        {"wrong kind", {{"json", {{"step_configs", "none"}}}}, 10501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = c.reply;
        // Scripts each reply for requests under the company path, which is where the configuration
        // request goes.
        reply["path_prefix"] = "/api/v2/company/";
        server->scriptReply(reply);
        auto failed = fetch();
        EXPECT_FALSE(failed.config);
        ASSERT_TRUE(failed.error);
        EXPECT_EQ(failed.error->error_code, c.code);
        // A failed fetch leaves the configuration from the last successful one in place.
        EXPECT_EQ(Config::sharedInstance().getApplicationConfig(), fresh);
    }
}

TEST_F(ConfigTest, AnAnswerWithNeitherConfigurationNorErrorStillAnswersWith10501) {
    // Swaps in an API whose configuration answer is empty on both sides; the step must still
    // answer with an error rather than with nothing.
    Config::sharedInstance().service()->setApi(std::make_shared<EmptyAnswerService>());
    auto fetched = fetch();
    EXPECT_FALSE(fetched.config);
    ASSERT_TRUE(fetched.error);
    EXPECT_EQ(fetched.error->error_code, 10501);
    // The swapped API sits on the shared instance, so the step is reset before the tests that
    // follow use it.
    Config::sharedInstance().resetForTesting();
}

TEST_F(ConfigTest, OnApiV1TheV1ConfigurationIsFetched) {
    ASSERT_TRUE(start(ApiVersions::v1));
    auto fetched = fetch();
    EXPECT_TRUE(fetched.config);
    // v1 has its own path shape, with the company given by number instead of by name as on v2.
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/company/1001/app_configs"});
}

}  // namespace
}  // namespace kyrel
