/*
 * Tests the API v1 service against a local sandbox server whose signing secret matches the
 * client's crypto key, so every test can check that requests are signed. The fixture starts a
 * session the way a credential start leaves it: it logs in, creates a customer, stores both
 * answers and clears the sandbox's request log. Each test then drives service operations and
 * inspects the sandbox's recorded requests. Completions that arrive on the HTTP client's thread
 * are awaited with awaitCompletion. Refusals that answer at once on the caller's thread are
 * checked right after the call, with no waiting.
 */
#include "kyrel/core/KyrelService_ApiV1.h"

#include <future>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/ServiceCalls.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::RecordingDelegate;
using testing::SandboxServer;

using testing::awaitCompletion;
using testing::requestHeader;

class ApiV1ServiceTest : public ::testing::Test {
  protected:
    // One sandbox serves the whole suite without TLS. Its secret must equal the crypto key set in
    // SetUp, or every signature_valid check fails.
    static void SetUpTestSuite() {
        SandboxServer::Options options;
        options.tls = false;
        options.secret = "v1-secret";
        server = new SandboxServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Per-test state lives in shared singletons (language, API version, key, server address,
    // delegate), so each test sets it again and resets the sandbox's scripted replies.
    void SetUp() override {
        // Clears replies scripted by an earlier test so they cannot answer this test's setup
        // login.
        server->control("POST", "/__sandbox/reset");
        auto& client = ClientUtility::shared();
        client.setLang("tr");
        client.setApiVersion(ApiVersions::v1);
        client.setCryptoKey(std::string("v1-secret"));
        // The server address is read from the user defaults each time a request is built, so this
        // must come before the login below.
        UserDefaultUtility::saveToUserDefault(server->httpURL(), ClientConstants::serverURL);
        Kyrel::sharedInstance().setDelegate(host);
        // A session as a credential start leaves it: the SDK token and company id of the login,
        // and the customer the server created.
        awaitCompletion([&](auto done) {
            service->login({"user@x", "pw"}, [&, done](auto r, auto) {
                if (r) client.saveSDKLoginInfo(*r);
                done();
            });
        });
        CustomerRequestModel customer;
        customer.name = "Ada";
        customer.idCardNumber = "12345";
        awaitCompletion([&](auto done) {
            // The stored customer supplies the id for getCustomer and for the upload's re-read, so
            // later tests depend on this succeeding.
            service->createCustomer(customer, [&, done](auto r, auto) {
                if (r) CustomerUtility::shared().setCustomerInfo(*r);
                customerId = r && r->id ? *r->id : "";
                done();
            });
        });
        // Stops the test if the sandbox did not create a customer, because every case below needs
        // its id.
        ASSERT_FALSE(customerId.empty());
        token = *client.retrieveSDKLoginInfo().token;
        // Drops the setup requests so each test sees only its own, in order.
        server->clearRequests();
    }
    // Removes the host delegate so a later test cannot receive reports meant for this one.
    void TearDown() override { Kyrel::sharedInstance().removeDelegate(); }

    // Gives a null json when nothing was recorded, so a test whose request was never sent fails on
    // its field checks instead of crashing.
    json lastRequest() {
        auto log = server->requests();
        return log.empty() ? json() : log.back();
    }

    static SandboxServer* server;
    testing::SessionStores stores;
    std::shared_ptr<KyrelService_ApiV1> service = KyrelService_ApiV1::create();
    std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
    std::string customerId;
    std::string token;
};

SandboxServer* ApiV1ServiceTest::server = nullptr;

// Checks, for each operation, the first recorded request's method, raw path, Authorization header,
// signature and JSON body, and then the success shape of each answer.
TEST_F(ApiV1ServiceTest, EveryOperationHitsItsRouteWithItsHeadersAndBody) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> run;
        const char* method;
        std::string rawPath;
        std::string authorization;  // "<absent>" when the request carries none
        json body;                  // null: no JSON body checked
    };
    std::vector<std::string> outcomes;
    // Completions run on the HTTP client's thread, so the outcome list is guarded even though the
    // cases run one at a time.
    std::mutex outcomesMutex;
    auto note = [&](std::string text) {
        std::lock_guard lock(outcomesMutex);
        outcomes.push_back(std::move(text));
    };
    DocUploadRequestModel doc;
    doc.type = "XXX_ID_0";
    doc.customerID = customerId;
    doc.cropped = false;
    // attempt is a string here and is expected back unchanged as a multipart text part.
    doc.attempt = "2";
    doc.files = std::vector<std::string>{"data:image/jpeg;base64,/9j/"};
    MrzRequestModel mrz{"TD1", customerId, {"data:image/jpeg;base64,AAAA"}};
    CustomerDetailModel detail;
    detail.id = customerId;
    detail.name = "N";
    CustomerRequestModel customer;
    customer.idCardNumber = "999";
    // The value every stored-token request should carry: "TOKEN", one space, then the login token.
    const std::string stored = "TOKEN " + token;
    BioLoginModel bio;
    bio.comparison_adapter = 1;
    bio.attempt_id = "a";
    bio.data = std::vector<BioData>{{0, "/9j/"}};  // the start of a JPEG

    // The expected paths carry "?ln=tr" from the language set in SetUp. getCustomer's detail path
    // carries no query, and bio login uses the "Bearer" scheme with the token it is given.
    const Case cases[] = {
        {"login",
         [&](auto done) {
             // The empty password is still sent as an empty string in the body. The answer must
             // carry a token and company "1001" and no refresh token.
             service->login({"user@x", ""}, [&, done](auto r, auto e) {
                 note(std::string("login:") +
                      (r && r->token && r->companyID == "1001" && !r->refreshToken && !e ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/v1/user/login/?ln=tr", "<absent>", json{{"email", "user@x"}, {"password", ""}}},
        {"createCustomer",
         [&](auto done) {
             service->createCustomer(customer, [&, done](auto r, auto e) {
                 note(std::string("create:") + (r && r->id && r->token && !e ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/v1/customer?ln=tr", stored, json{{"id_card_number", "999"}}},
        {"getCustomer",
         [&](auto done) {
             service->getCustomer([&, done](auto r, auto e) {
                 // Passes only if the re-read customer is the one created in SetUp and its answer
                 // includes rules.
                 note(std::string("get:") + (r && r->id == customerId && r->rules && !e ? "ok" : "fail"));
                 done();
             });
         },
         "GET", "/api/v1/customer/detail/" + customerId, stored, nullptr},
        {"getAppConfig",
         [&](auto done) {
             service->getAppConfig([&, done](auto r, auto e) {
                 note(std::string("config:") + (r && r->stepConfig && !e ? "ok" : "fail"));
                 done();
             });
         },
         "GET", "/api/v1/company/1001/app_configs?ln=tr", stored, nullptr},
        {"uploadDoc",
         [&](auto done) {
             service->uploadDoc(doc, [&, done](auto ok, auto e, auto extra) {
                 note(std::string("doc:") +
                      (ok == true && !e && extra && extra->at("documentId") == "5001" ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/v1/recognition/web/upload?ln=tr", stored, nullptr},
        {"uploadForMRZ",
         [&](auto done) {
             service->uploadForMRZ(mrz, [&, done](auto m, auto e, auto extra) {
                 // A successful MRZ answer gives the model alone, with no extra map.
                 note(std::string("mrz:") + (m && m->mrzDocumentNumber == "D23145890" && !e && !extra ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/v1/engine/autocapture?ln=tr", stored, nullptr},
        {"updateCustomer",
         [&](auto done) {
             service->updateCustomer(detail, [&, done](auto ok, auto e) {
                 note(std::string("update:") + (ok == true && !e ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/v1/customer?ln=tr", stored, json{{"id", std::stoll(customerId)}, {"name", "N"}}},
        {"uploadBioLogin",
         [&](auto done) {
             // The sandbox address is passed directly, so this request uses the given server and
             // token and not the stored ones.
             service->uploadBioLogin(bio, server->httpURL(), token, [&, done](auto ok, auto e) {
                 note(std::string("bio:") + (ok == true && !e ? "ok" : "fail"));
                 done();
             });
         },
         "POST", "/api/login/?ln=tr", "Bearer " + token,
         json{{"comparison_adapter", 1}, {"attempt_id", "a"}, {"data", {{{"type", 0}, {"data", "/9j/"}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        // awaitCompletion returns once the case calls done, so that case's request is already in
        // the log.
        awaitCompletion(c.run);
        // The upload's re-read comes after it; the operation's own request is the first one.
        auto log = server->requests();
        ASSERT_FALSE(log.empty());
        const auto& request = log[0];
        EXPECT_EQ(request["method"], c.method);
        EXPECT_EQ(request["raw_path"], c.rawPath);
        EXPECT_EQ(requestHeader(request, "Authorization"), c.authorization);
        // v1 puts the language in the query, so no request may carry an Accept-Language header.
        EXPECT_EQ(requestHeader(request, "Accept-Language"), "<absent>");
        EXPECT_EQ(request["signature_valid"], true);
        if (!c.body.is_null()) {
            EXPECT_EQ(request["json"], c.body);
        }
    }
    const std::vector<std::string> expected = {"login:ok", "create:ok", "get:ok",    "config:ok",
                                               "doc:ok",   "mrz:ok",    "update:ok", "bio:ok"};
    // The cases run one after another, so the outcomes follow the table's order. A missing or
    // repeated completion shows up here.
    EXPECT_EQ(outcomes, expected);
}

// Builds an upload form with every optional field filled and checks the multipart part names and
// texts the sandbox recorded.
TEST_F(ApiV1ServiceTest, UploadFormGoesOutAsTheV1MultipartParts) {
    DocUploadRequestModel doc;
    doc.type = "XXX_ID_0";
    doc.customerID = customerId;
    doc.cropped = true;
    doc.attempt = "2";
    doc.files = std::vector<std::string>{"data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,BBBB"};
    doc.corners = std::vector<std::vector<std::int64_t>>{{1, 2}, {3, 4}};
    doc.deviceData = DeviceInfoModel{"dev", "Linux", {}, {}, {}, {}, {}, false, {}};
    doc.nfc = NFCRequest{"MRZTEXT", Photo{2, 3, "data:image/jpeg;base64,CC"}};
    // checkMRZ and rotated are set, but the expected part-name set below has no part under either
    // name.
    doc.checkMRZ = true;
    doc.rotated = true;
    doc.uploadSource = "KYC";
    doc.location = UserLocationModel{0, 0, 5, {}, {}, {}};
    // awaitUploadOutcome waits for the completion's first value. true means the sandbox accepted
    // the form as complete.
    EXPECT_EQ(testing::awaitUploadOutcome(*service, doc), true);  // the server takes the form as complete
    auto request = server->requests()[0];
    // A multimap, because "files[]" appears once per file and a plain map would keep only one.
    std::multimap<std::string, std::string> parts;
    std::set<std::string> names;
    for (const auto& p : request["multipart"]) {
        parts.emplace(p["name"], p["text"]);
        names.insert(p["name"].get<std::string>());
    }
    // Every part under its v1 name (the video files' name is checked with the form's record).
    ASSERT_EQ(names, (std::set<std::string>{"type", "customer_id", "device_data", "upload_source", "location",
                                            "attempt", "files[]", "cropped", "corners[]", "nfc"}));
    EXPECT_EQ(parts.find("customer_id")->second, customerId);
    EXPECT_EQ(parts.find("upload_source")->second, "KYC");
    EXPECT_EQ(parts.count("files[]"), 2u);
    ASSERT_EQ(parts.count("corners[]"), 1u);
    EXPECT_EQ(parts.find("corners[]")->second, "");
    EXPECT_EQ(parts.find("cropped")->second, "true");
    EXPECT_EQ(parts.find("attempt")->second, "2");
    EXPECT_EQ(json::parse(parts.find("nfc")->second),
              (json{{"mrz", "MRZTEXT"}, {"photo", {{"height", 2}, {"width", 3}, {"base64", "data:image/jpeg;base64,CC"}}}}));
    // Device fields left empty are expected to be left out of the device_data JSON. Only id, os
    // and isRooted remain.
    EXPECT_EQ(json::parse(parts.find("device_data")->second), (json{{"id", "dev"}, {"os", "Linux"}, {"isRooted", false}}));
}

// A language value containing '&', '=' and '#' must stay one "ln" value, and a stored login with
// no token must still send the "TOKEN " scheme.
TEST_F(ApiV1ServiceTest, LanguageStaysOneQueryValueAndAMissingTokenStillSendsTheScheme) {
    ClientUtility::shared().setLang("en&x=1#y");
    // No token and no refresh token, company "1001". The header then becomes "TOKEN" plus one
    // space and nothing after it.
    ClientUtility::shared().saveSDKLoginInfo(ClientLoginResponseModel{std::nullopt, std::nullopt, "1001"});
    std::optional<NetworkError> error;
    awaitCompletion([&](auto done) {
        service->getAppConfig([&, done](auto, auto e) {
            error = e;
            done();
        });
    });
    auto request = lastRequest();
    EXPECT_EQ(request["raw_path"], "/api/v1/company/1001/app_configs?ln=en%26x%3D1%23y");
    EXPECT_EQ(requestHeader(request, "Authorization"), "TOKEN ");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, 401);  // the sandbox knows no empty token
}

// Each reply lacks a usable token: none at all, an empty one, or none beside a string company id.
// All three must fail with 10501 and no response.
TEST_F(ApiV1ServiceTest, LoginAnswerWithoutTokenIsAFailedLogin) {
    for (const json& reply : {json::object(), json{{"token", ""}, {"company_id", 5}}, json{{"company_id", "5"}}}) {
        SCOPED_TRACE(reply.dump());
        // The scripted reply is used for the next login only, so each iteration scripts its own.
        server->scriptReply({{"path", "/api/v1/user/login/"}, {"json", reply}});
        std::optional<ClientLoginResponseModel> response;
        std::optional<NetworkError> error;
        awaitCompletion([&](auto done) {
            service->login({"a", "b"}, [&, done](auto r, auto e) {
                response = r;
                error = e;
                done();
            });
        });
        EXPECT_FALSE(response);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error_code, 10501);
    }
}

// Checks that the upload's result depends only on the upload answer, while the customer re-read
// only decides whether the delegate hears step and profile reports.
TEST_F(ApiV1ServiceTest, UploadOutcomeFollowsTheAnswerAndTheReReadOnlyFeedsTheDelegate) {
    struct Case {
        const char* name;
        json reply;
        bool rereadFails;
        std::optional<bool> ok;
        std::optional<std::int64_t> firstError;
        std::optional<std::string> documentId;
        bool delegateCalled;
    };
    const json errors = json::array({{{"error_code", 42}, {"error_message", "blurry"}}});
    // "OK" must match exactly ("ok" fails), a recognition id of 0 still counts, and the documentId
    // is given whenever the answer has a recognition id, even on failure.
    const Case cases[] = {
        {"accepted", {{"status", "OK"}, {"recognition_id", 77}}, false, true, {}, "77", true},
        {"accepted, re-read fails", {{"status", "OK"}, {"recognition_id", 77}}, true, true, {}, "77", false},
        {"status in other letter case", {{"status", "ok"}, {"recognition_id", 77}, {"errors", errors}}, false, false, 42,
         "77", true},
        {"recognition id 0", {{"status", "OK"}, {"recognition_id", 0}}, false, true, {}, "0", true},
        {"no recognition id", {{"status", "OK"}, {"errors", errors}}, false, false, 42, {}, true},
        {"refused without an error list", {{"status", "FAIL"}, {"recognition_id", 77}}, false, false, {}, "77",
         true},
        {"no status and no error list", {{"recognition_id", 77}}, false, false, {}, "77", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recording delegate for each case, so events from an earlier case cannot satisfy
        // this one.
        host = std::make_shared<RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        server->scriptReply({{"path", "/api/v1/recognition/web/upload"}, {"json", c.reply}});
        // A 500 from the re-read suppresses the delegate calls but, as the table shows, leaves the
        // upload's outcome unchanged.
        if (c.rereadFails) server->scriptReply({{"path", "/api/v1/customer/detail/" + customerId}, {"status", 500}});
        std::optional<bool> ok;
        std::optional<KyrelErrors> errs;
        std::optional<Strings> extra;
        awaitCompletion([&](auto done) {
            // An empty upload model is enough, because the sandbox answers from the scripted
            // reply.
            service->uploadDoc(DocUploadRequestModel{}, [&, done](auto o, auto e, auto x) {
                ok = o;
                errs = e;
                extra = x;
                // Writes the completion into the same event list, so the checks below prove the
                // delegate reports came before it.
                host->record("result");
                done();
            });
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(errs ? (*errs)[0].error_code : std::nullopt, c.firstError);
        EXPECT_EQ(extra ? std::optional(extra->at("documentId")) : std::nullopt, c.documentId);
        if (c.delegateCalled) {
            // The new customer's two steps are both NOT_UPLOADED and its profile is NOT_COMPLETED,
            // as the re-read reports them.
            EXPECT_EQ(host->events(), (std::vector<std::string>{"step:" + customerId + ":1=NOT_UPLOADED,2=NOT_UPLOADED",
                                                                "profile:" + customerId + ":NOT_COMPLETED", "result"}));
        } else {
            EXPECT_EQ(host->events(), std::vector<std::string>{"result"});
        }
    }
}

// A delayed upload answer must still reach its completion and the delegate after the caller drops
// its only reference to the service.
TEST_F(ApiV1ServiceTest, PendingUploadAnswersAfterTheServiceIsReleased) {
    server->scriptReply({{"path", "/api/v1/recognition/web/upload"}, {"delay", 0.3},
                         {"json", {{"status", "OK"}, {"recognition_id", 9}}}});
    std::optional<bool> ok;
    awaitCompletion([&](auto done) {
        service->uploadDoc(DocUploadRequestModel{}, [&, done](auto o, auto, auto) {
            ok = o;
            done();
        });
        // Released while the upload is in flight. The pending upload holds the service alive until
        // the re-read answers.
        service.reset();
    });
    EXPECT_EQ(ok, true);
    // Waits for the profile report, which arrives only after the re-read that follows the
    // completion.
    EXPECT_TRUE(host->waitFor("profile:", 1));
}

// Checks that each API-v2-only operation logs one line, reports 10028 once to the delegate,
// answers once with a plain failure, and sends nothing.
TEST_F(ApiV1ServiceTest, RefusedOperationsReportOnceAndAnswerOnceWithoutSending) {
    struct Case {
        const char* name;
        std::function<void(std::function<void(std::string)>)> run;
        const char* line;
        // Whether the delegate report comes before the log line. The table expects the three
        // single-code operations to log first and the other three to report first.
        bool delegateFirst;
    };
    const Case cases[] = {
        {"sendEmailOTP", [&](auto done) { service->sendEmailOTP([done](auto ok, auto e) { done(ok == false && !e ? "ok" : "bad"); }); },
         "API V1 does not support email OTP", false},
        {"submitEmailOTP",
         [&](auto done) { service->submitEmailOTP({"1"}, [done](auto ok, auto e) { done(ok == false && !e ? "ok" : "bad"); }); },
         "API V1 does not support email OTP", false},
        {"sendPhoneOTP", [&](auto done) { service->sendPhoneOTP([done](auto ok, auto e) { done(ok == false && !e ? "ok" : "bad"); }); },
         "API V1 does not support phone OTP", false},
        {"submitPhoneOTP",
         [&](auto done) { service->submitPhoneOTP({"1"}, [done](auto ok, auto e) { done(ok == false && !e ? "ok" : "bad"); }); },
         "API V1 does not support phone OTP", true},
        {"getQuestions", [&](auto done) { service->getQuestions([done](auto q, auto e) { done(!q && !e ? "ok" : "bad"); }); },
         "API V1 does not support questionnaire", true},
        {"submitAsnwers", [&](auto done) { service->submitAsnwers({}, [done](auto ok, auto e) { done(ok == false && !e ? "ok" : "bad"); }); },
         "API V1 does not support questionnaire", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        // The refusal runs on this thread: the report sees how many lines came before it.
        std::size_t linesBeforeReport = 99;
        host = std::make_shared<RecordingDelegate>();
        host->onEvent = [&](const std::string&) { linesBeforeReport = log.lines().size(); };
        Kyrel::sharedInstance().setDelegate(host);
        int calls = 0;
        std::string outcome;
        // No awaitCompletion: a refusal answers on the calling thread before run returns, so calls
        // and outcome are final here.
        c.run([&](std::string o) {
            ++calls;
            outcome = std::move(o);
        });
        const auto lines = log.lines();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(outcome, "ok");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(host->events(), std::vector<std::string>{"error:OTP_error:10028"});
        EXPECT_EQ(linesBeforeReport, c.delegateFirst ? 0u : 1u);
    }
    // Without a delegate only the line appears.
    Kyrel::sharedInstance().removeDelegate();
    testing::LogCapture log;
    service->submitPhoneOTP({"1"}, [](auto, auto) {});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"API V1 does not support phone OTP"});
    EXPECT_TRUE(server->requests().empty());
}

// Refusals happen on the calling thread, so each completion has run before the checks, with no
// waiting.
TEST_F(ApiV1ServiceTest, UpdatesTheV1BodyCannotCarryAreRefusedBeforeSending) {
    struct Case {
        const char* name;
        CustomerDetailModel detail;
        int code;
    };
    CustomerDetailModel withEmail, withPhone, withoutId, wrongId;
    withEmail.id = withPhone.id = customerId;
    withEmail.email = "a@b";
    withPhone.phone = "+1";
    withoutId.name = "N";
    // "abc" is not decimal, so it cannot become the JSON number the v1 body needs and is refused
    // like a missing id.
    wrongId.id = "abc";
    const Case cases[] = {{"e-mail", withEmail, 10028}, {"phone", withPhone, 10028}, {"no id", withoutId, 10600},
                          {"id not decimal", wrongId, 10600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> ok;
        std::optional<KyrelErrors> errors;
        service->updateCustomer(c.detail, [&](auto o, auto e) {
            ok = o;
            errors = e;
        });
        EXPECT_EQ(ok, false);
        ASSERT_TRUE(errors);
        EXPECT_EQ((*errors)[0].error_code, c.code);
    }
    // Covers all four cases: none of them may reach the sandbox.
    EXPECT_TRUE(server->requests().empty());
}

// An MRZ answer with no MRZ data fails. It gives the server's errors when it names any, and
// mrzFieldsUnreadable when the list is missing or empty.
TEST_F(ApiV1ServiceTest, MrzAnswerWithoutMrzIsAFailureWithItsErrorsOr10407) {
    const json errors = json::array({{{"error_code", 7}, {"error_message", "x"}}});
    const std::pair<json, std::int64_t> cases[] = {
        {json{{"image", ""}, {"errors", errors}}, 7},
        {json{{"image", ""}}, ErrorCode::mrzFieldsUnreadable},
        {json{{"image", ""}, {"errors", json::array()}, {"additional_data", json::object()}}, ErrorCode::mrzFieldsUnreadable},
    };
    for (const auto& [reply, code] : cases) {
        SCOPED_TRACE(reply.dump());
        server->scriptReply({{"path", "/api/v1/engine/autocapture"}, {"json", reply}});
        std::optional<KyrelErrors> errs;
        awaitCompletion([&](auto done) {
            service->uploadForMRZ(MrzRequestModel{}, [&, done](auto m, auto e, auto x) {
                EXPECT_FALSE(m);
                EXPECT_FALSE(x);
                errs = e;
                done();
            });
        });
        ASSERT_TRUE(errs);
        EXPECT_EQ((*errs)[0].error_code, code);
    }
}

TEST_F(ApiV1ServiceTest, FailedBioLoginAnswersFalseWithTheError) {
    // The HTTP status becomes the error code, so the first error is expected to read 401.
    server->scriptReply({{"path", "/api/login/"}, {"status", 401}, {"body", "no"}});
    std::optional<bool> ok;
    std::optional<KyrelErrors> errors;
    awaitCompletion([&](auto done) {
        service->uploadBioLogin(BioLoginModel{}, server->httpURL(), "t", [&, done](auto o, auto e) {
            ok = o;
            errors = e;
            done();
        });
    });
    EXPECT_EQ(ok, false);
    ASSERT_TRUE(errors);
    EXPECT_EQ((*errors)[0].error_code, 401);
}

// The single maxAttempt leaf is quoted as a string. Decoding the whole configuration fails, so no
// partial model is returned.
TEST_F(ApiV1ServiceTest, OneWrongLeafFailsTheWholeConfigurationAnswer) {
    server->scriptReply({{"path", "/api/v1/company/1001/app_configs"},
                         {"json", {{"step_configs", {{{"id", 1}, {"documents", {{{"versions", {{{"maxAttempt", "3"}}}}}}}}}}}}});
    std::optional<AppConfigModel> config;
    std::optional<NetworkError> error;
    testing::LogCapture log;
    awaitCompletion([&](auto done) {
        service->getAppConfig([&, done](auto c, auto e) {
            config = c;
            error = e;
            done();
        });
    });
    EXPECT_FALSE(config);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, 10501);
    // Checks that the decode failure is logged as well as returned.
    EXPECT_TRUE(log.contains("NetworkError(error_code: 10501"));
}

// Plain http to a non-loopback host, even with a path, and a non-http scheme to a loopback host
// are all refused before any request is built.
TEST_F(ApiV1ServiceTest, CredentialsGoOnlyToHttpsOrALoopbackHost) {
    const auto operations = testing::sharedOperations(service, customerId);
    for (const char* address : {"http://kyc.invalid", "http://kyc.invalid/api/v1/", "ftp://127.0.0.1"}) {
        SCOPED_TRACE(address);
        UserDefaultUtility::saveToUserDefault(std::string(address), ClientConstants::serverURL);
        for (const auto& [name, run] : operations) {
            SCOPED_TRACE(name);
            EXPECT_EQ(testing::awaitFailureCode(run), ServiceErrorCode::insecureServer);
        }
    }
    EXPECT_TRUE(server->requests().empty());
}

// Stored state that cannot form a request fails at once on the calling thread, so codes is filled
// in call order with no waiting.
TEST_F(ApiV1ServiceTest, StoredStateThatCannotAddressARequestFailsAtOnce) {
    // "co-1" is not a decimal integer, so getAppConfig refuses it with 10603.
    ClientUtility::shared().saveSDKLoginInfo(ClientLoginResponseModel{token, std::nullopt, "co-1"});
    CustomerResponseModel noId;
    // A customer with no id makes getCustomer fail with 10600. createCustomer fails with 10602
    // because its empty model has no id card number.
    CustomerUtility::shared().setCustomerInfo(noId);
    std::vector<std::optional<std::int64_t>> codes;
    service->getAppConfig([&](auto, auto e) { codes.push_back(e ? e->error_code : std::nullopt); });
    service->getCustomer([&](auto, auto e) { codes.push_back(e ? e->error_code : std::nullopt); });
    service->createCustomer(CustomerRequestModel{}, [&](auto, auto e) { codes.push_back(e ? e->error_code : std::nullopt); });
    EXPECT_EQ(codes, (std::vector<std::optional<std::int64_t>>{10603, 10600, 10602}));
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace kyrel
