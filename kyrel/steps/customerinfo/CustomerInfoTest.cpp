/*
 * Drives the customer-info step against the scripted test server and a recording delegate. It
 * covers how the setters combine into the pending update, repeated uploads, misuse and failure,
 * profile refreshes that never create a profile, the four one-time-code operations, and their
 * refusal on API v1. Callbacks and delegate errors are recorded as strings in one event list, so
 * each test checks both the outcomes and their order. The fixture's run() and refresh() block
 * until the step's callback has come.
 */
#include "kyrel/steps/customerinfo/CustomerInfo.h"

#include "kyrel/core/CustomerUtility.h"
#include "kyrel/steps/testsupport/AccountSession.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::awaitCompletion;

// Renders a flag for the event list: "true", "false", or "none" when the callback got no value.
std::string flagText(std::optional<bool> flag) {
    return flag ? (*flag ? "true" : "false") : "none";
}

class CustomerInfoTest : public testing::AccountSession {
  protected:
    CustomerInfo& step() { return Kyrel::sharedInstance().customerInfo(); }

    /// Runs one flag operation; records "<name>:<flag>".
    void run(const std::string& name, const std::function<void(CustomerInfo::FlagCallback)>& operation) {
        awaitCompletion([&](auto done) {
            // Records "name:flag", for example "upload:false", then releases the wait.
            operation([this, name, done](std::optional<bool> flag) {
                host->record(name + ":" + flagText(flag));
                done();
            });
        });
    }
    void upload() {
        run("upload", [&](auto callback) { step().upload(std::nullopt, callback); });
    }
    std::optional<CustomerResponseModel> refresh() {
        std::optional<CustomerResponseModel> out;
        awaitCompletion([&](auto done) {
            step().getCustomer([&, done](auto profile) {
                // Records "refresh:profile" or "refresh:none", so a failure shows up in order
                // right after the report that precedes it.
                host->record(std::string("refresh:") + (profile ? "profile" : "none"));
                out = std::move(profile);
                done();
            });
        });
        return out;
    }
};

TEST_F(CustomerInfoTest, TheSettersBuildOnePendingUpdate) {
    CustomerResponseModel profile;
    profile.id = "p-9";
    // Sets a current profile with id p-9 directly, with no server involved; replaceDetail stamps
    // that id on every pending update below.
    CustomerUtility::shared().setCustomerInfo(profile);
    const AddressInfo address{"City", "Street 1", "Province", std::nullopt};
    struct Case {
        const char* name;
        std::function<void(CustomerInfo&)> calls;
        json expected;
    };
    // The expected JSON for each call sequence. Fields that were never set, such as the address's
    // empty fourth field, are absent from the encoding.
    const Case cases[] = {
        {"info then name",
         [&](auto& s) {
             s.setInfo(std::string("pilot"), address);
             s.setName("Ada");
         },
         {{"id", "p-9"}, {"name", "Ada"}, {"occupation", "pilot"},
          {"address", {{"city", "City"}, {"address", "Street 1"}, {"province", "Province"}}}}},
        {"name then info",
         [&](auto& s) {
             s.setName("Ada");
             // setInfo ignores what was pending, so the name set just before is gone, and the
             // occupation, passed empty, is absent too.
             s.setInfo(std::nullopt, address);
         },
         {{"id", "p-9"}, {"address", {{"city", "City"}, {"address", "Street 1"}, {"province", "Province"}}}}},
        {"info then e-mail",
         [&](auto& s) {
             s.setInfo(std::string("pilot"), address);
             // setEmail starts over with only the e-mail, dropping the occupation and the address.
             s.setEmail("a@b.c");
         },
         {{"id", "p-9"}, {"email", "a@b.c"}}},
        {"birth date alone", [&](auto& s) { s.setBirthDate("1990-01-01"); }, {{"id", "p-9"}, {"birthdate", "1990-01-01"}}},
        {"name, birth date, phone",
         [&](auto& s) {
             s.setName("Ada");
             s.setBirthDate("1990-01-01");
             // setPhone comes last and leaves only the phone; the name and birth date set before
             // it are dropped.
             s.setPhone("+1");
         },
         {{"id", "p-9"}, {"phone", "+1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from no pending update.
        step().resetForTesting();
        c.calls(step());
        auto detail = step().customerDetail();
        ASSERT_TRUE(detail);
        auto encoded = kyrel::json::encode(*detail);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(nlohmann::json::parse(*encoded), c.expected);
    }
}

TEST_F(CustomerInfoTest, UploadPatchesTheProfileAndSendsTheSameUpdateAgain) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile);
    step().setInfo(std::string("pilot"), AddressInfo{"City", std::nullopt, std::nullopt, std::nullopt});
    step().setName("Ada Byron");
    upload();
    // The pending update survives the first upload, so the second upload sends the identical body.
    upload();
    EXPECT_EQ(paths(), (std::vector<std::string>(2, "PATCH /api/v2/profile/" + *profile->id)));
    auto log = requests();
    const json sent = {{"id", *profile->id}, {"name", "Ada Byron"}, {"occupation", "pilot"}, {"address", {{"city", "City"}}}};
    EXPECT_EQ(log[0]["json"], sent);
    EXPECT_EQ(log[1]["json"], sent);
    // The test server records whether each request's signature checked out; only the first request
    // is inspected here.
    EXPECT_EQ(log[0]["signature_valid"], true);
    expectEvents((std::vector<std::string>{"upload:true", "upload:true"}));
}

TEST_F(CustomerInfoTest, AFailedOrMisusedUploadAnswersFalseThenReports) {
    ASSERT_TRUE(start(ApiVersions::v2));
    // Without a pending update nothing is sent; the step answers false and then reports code 6.
    upload();  // no setter yet
    EXPECT_TRUE(requests().empty());
    step().setName("Ada");
    // A 400 on the profile PATCH becomes the reported code.
    server->scriptReply({{"path_prefix", "/api/v2/profile/"}, {"method", "PATCH"}, {"status", 400}, {"body", "bad"}});
    upload();
    expectEvents((std::vector<std::string>{"upload:false", "error:customer_error:6", "upload:false",
                                                        "error:customer_error:400"}));
}

TEST_F(CustomerInfoTest, RefreshReadsTheProfileAndNeverCreatesOne) {
    auto profile = start(ApiVersions::v2);
    ASSERT_TRUE(profile);
    // The server's profile changes behind the SDK's back; a refresh brings it in, also without
    // a callback.
    step().setName("Grace");
    upload();
    awaitCompletion([&](auto done) {
        step().getCustomer(nullptr);
        // No callback to wait on: a second refresh with one orders after the first on the client.
        step().getCustomer([done](auto) { done(); });
    });
    // The refresh replaced the stored profile with the server's copy, which now carries the
    // uploaded name.
    EXPECT_EQ(step().getCustomer()->name, "Grace");
    // Waits until the server has seen all three requests: the PATCH and both GETs.
    ASSERT_TRUE(server->waitFor(3));
    EXPECT_EQ(paths(), (std::vector<std::string>{"PATCH /api/v2/profile/" + *profile->id,
                                                 "GET /api/v2/profile/" + *profile->id,
                                                 "GET /api/v2/profile/" + *profile->id}));

    // A fresh recording delegate, so the events below start from an empty list.
    host = std::make_shared<testing::RecordingDelegate>();
    Kyrel::sharedInstance().setDelegate(host);
    // A 500 gives code 500, while a body that is not JSON and JSON of the wrong shape both give
    // 10501. Each failure is reported before the callback gets none.
    for (json reply : {json{{"status", 500}}, json{{"body", "not json"}}, json{{"json", {{"rules", "none"}}}}}) {
        reply["path_prefix"] = "/api/v2/profile/";
        server->scriptReply(reply);
        EXPECT_FALSE(refresh());
    }
    expectEvents((std::vector<std::string>{"error:customer_error:500", "refresh:none",
                                                        "error:customer_error:10501", "refresh:none",
                                                        "error:customer_error:10501", "refresh:none"}));
    // Failed refreshes leave the stored profile as the last good one.
    EXPECT_EQ(step().getCustomer()->name, "Grace");
}

TEST_F(CustomerInfoTest, TheFourCodeOperationsPostAndAnswerOnce) {
    ASSERT_TRUE(start(ApiVersions::v2));
    run("emailRequest", [&](auto cb) { step().requestEmailOTPCode(cb); });
    run("phoneRequest", [&](auto cb) { step().requestPhoneOTPCode(cb); });
    run("emailSubmit", [&](auto cb) { step().submitEmailOTP("123456", cb); });
    run("phoneSubmit", [&](auto cb) { step().submitPhoneOTP("654321", cb); });
    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "POST /api/v2/profile/email_otp/send", "POST /api/v2/profile/phone_otp/send",
                           "POST /api/v2/profile/email_otp/submit", "POST /api/v2/profile/phone_otp/submit"}));
    auto log = requests();
    // Submissions send the code as {"otp": code}; the bodies of the two send requests are not
    // inspected.
    EXPECT_EQ(log[2]["json"], (json{{"otp", "123456"}}));
    EXPECT_EQ(log[3]["json"], (json{{"otp", "654321"}}));
    expectEvents((std::vector<std::string>{"emailRequest:true", "phoneRequest:true", "emailSubmit:true",
                                                        "phoneSubmit:true"}));

    struct Case {
        const char* name;
        const char* path;
        std::function<void(CustomerInfo::FlagCallback)> run;
        std::vector<std::string> events;
    };
    // Each operation fails with a 400. The report comes first, under customer_error only for the
    // e-mail request, and then the callback gets false.
    const Case cases[] = {
        {"emailRequest", "/api/v2/profile/email_otp/send", [&](auto cb) { step().requestEmailOTPCode(cb); },
         {"error:customer_error:400", "emailRequest:false"}},
        {"phoneRequest", "/api/v2/profile/phone_otp/send", [&](auto cb) { step().requestPhoneOTPCode(cb); },
         {"error:OTP_error:400", "phoneRequest:false"}},
        {"emailSubmit", "/api/v2/profile/email_otp/submit", [&](auto cb) { step().submitEmailOTP("1", cb); },
         {"error:OTP_error:400", "emailSubmit:false"}},
        {"phoneSubmit", "/api/v2/profile/phone_otp/submit", [&](auto cb) { step().submitPhoneOTP("1", cb); },
         {"error:OTP_error:400", "phoneSubmit:false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each case, so each case's events stand alone.
        host = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        // Matched by exact path, so only the operation under test fails.
        server->scriptReply({{"path", c.path}, {"status", 400}, {"body", "wrong code"}});
        run(c.name, c.run);
        expectEvents(c.events);
    }
}

TEST_F(CustomerInfoTest, OnApiV1UpdatesAndRefreshesWorkAndTheCodesAreRefusedOnce) {
    auto profile = start(ApiVersions::v1);
    ASSERT_TRUE(profile);
    step().setInfo(std::string("pilot"), AddressInfo{"City", std::nullopt, std::nullopt, std::nullopt});
    upload();
    // On v1 the refresh reads the detail path by profile id and returns the occupation just
    // uploaded.
    EXPECT_TRUE(refresh());
    EXPECT_EQ(step().getCustomer()->occupation, "pilot");
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/customer", "GET /api/v1/customer/detail/" + *profile->id}));

    run("emailRequest", [&](auto cb) { step().requestEmailOTPCode(cb); });
    run("phoneRequest", [&](auto cb) { step().requestPhoneOTPCode(cb); });
    run("emailSubmit", [&](auto cb) { step().submitEmailOTP("1", cb); });
    run("phoneSubmit", [&](auto cb) { step().submitPhoneOTP("1", cb); });
    // The v1 service refuses every code operation with code 10028; each time the report comes
    // before the false.
    EXPECT_EQ(host->events(),
              (std::vector<std::string>{"upload:true", "refresh:profile", "error:OTP_error:10028", "emailRequest:false",
                                        "error:OTP_error:10028", "phoneRequest:false", "error:OTP_error:10028",
                                        "emailSubmit:false", "error:OTP_error:10028", "phoneSubmit:false"}));
    // Only the update and the refresh reached the server; the refused code operations sent
    // nothing.
    EXPECT_EQ(paths().size(), 2u);
}

}  // namespace
}  // namespace kyrel
