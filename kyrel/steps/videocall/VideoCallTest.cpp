/*
 * Tests the video-call step through its shared singleton. Each test starts from the default
 * settings, with a recording browser opener and a temporary caches directory that SetUp installs
 * and TearDown removes in reverse order. session() writes the token, server address and language
 * into the stores that getVideoURL reads. The tests check that each value is encoded into its own
 * key, that starts are refused without a token or with a bad base or return address, that the
 * opener never receives the token, and that the sandbox stub serves the page.
 */
#include "kyrel/steps/videocall/VideoCall.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/testsupport/ForwardPage.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

class VideoCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The singleton outlives every test, so its settings are reset both here and in TearDown.
        VideoCall::sharedInstance().resetForTesting();
        platform::Browser::setOpener(opener_);
        platform::CachesDirectory::setLocation(caches_.path());
    }
    void TearDown() override {
        platform::CachesDirectory::setLocation({});
        platform::Browser::setOpener(nullptr);
        VideoCall::sharedInstance().resetForTesting();
    }
    // Passing nullopt as the server makes getVideoURL build its backend value from an empty
    // server, as WithoutServerTheBackendValueIsTheApiPathAlone checks.
    static void session(const std::string& token, const std::optional<std::string>& server, const std::string& lang) {
        CustomerResponseModel profile;
        profile.id = "42";
        profile.token = token;
        CustomerUtility::shared().setCustomerInfo(profile);
        UserDefaultUtility::saveToUserDefault(server, ClientConstants::serverURL);
        ClientUtility::shared().setLang(lang);
    }
    testing::SessionStores stores_;
    testing::TempFolder caches_;
    std::shared_ptr<platform::RecordingBrowserOpener> opener_ = std::make_shared<platform::RecordingBrowserOpener>();
};

TEST_F(VideoCallTest, FacadeHandsOutTheSharedInstance) {
    EXPECT_EQ(&Kyrel::sharedInstance().videoCall(), &VideoCall::sharedInstance());
}

TEST_F(VideoCallTest, EveryValueIsPercentEncodedIntoItsOwnKey) {
    struct Case {
        const char* name;
        const char* token;
        const char* returnURL;
        const char* lang;
        bool geo;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "T", "https://r.example", "en", true,
         "https://v.example/call/?tk=T&rl=https%3A%2F%2Fr.example&bu=http%3A%2F%2F127.0.0.1%3A8%2Fapi%2Fv1&ln=en&gl=true"},
        {"ampersand and query in the return address", "a&b", "https://r.example/x?y=1&z=2", "tr", false,
         "https://v.example/call/?tk=a%26b&rl=https%3A%2F%2Fr.example%2Fx%3Fy%3D1%26z%3D2"
         "&bu=http%3A%2F%2F127.0.0.1%3A8%2Fapi%2Fv1&ln=tr&gl=false"},
        {"hash, space and non-ASCII", "t#1 2", "https://r.example/#frag", "\xc3\xbc", false,
         "https://v.example/call/?tk=t%231%202&rl=https%3A%2F%2Fr.example%2F%23frag"
         "&bu=http%3A%2F%2F127.0.0.1%3A8%2Fapi%2Fv1&ln=%C3%BC&gl=false"},
    };
    auto& call = VideoCall::sharedInstance();
    // The base address is prefixed as it stands and is never encoded.
    call.setVideoCallBaseURL("https://v.example");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session(c.token, "http://127.0.0.1:8", c.lang);
        call.setReturnURL(c.returnURL);
        call.setGeoLocation(c.geo);
        EXPECT_EQ(call.getVideoURL(), std::optional<std::string>(c.expected));
        // start must accept every case, since the base is https and each return address is an
        // https page.
        auto browser = call.start(0);
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->url(), c.expected);
    }
}

TEST_F(VideoCallTest, WithoutServerTheBackendValueIsTheApiPathAlone) {
    session("T", std::nullopt, "en");
    auto url = VideoCall::sharedInstance().getVideoURL();
    ASSERT_TRUE(url);
    // With no server, bu is the encoding of "" + "/api/v1" alone.
    EXPECT_NE(url->find("&bu=%2Fapi%2Fv1&"), std::string::npos);
    EXPECT_TRUE(url->ends_with("&gl=false"));
}

TEST_F(VideoCallTest, StartRefusesWhatCannotBeAPage) {
    auto& call = VideoCall::sharedInstance();
    // The fresh stores hold no token, so no address can be built.
    EXPECT_EQ(call.getVideoURL(), std::nullopt);
    try {
        call.start(0);
        FAIL() << "no token must throw";
    } catch (const KyrelError& e) {
        EXPECT_EQ(e.error_code, VideoCallErrorCode::noCustomerToken);
    }
    session("T", "http://127.0.0.1:8", "en");
    // Each of these bases fails the https-or-loopback check, including the empty string.
    for (const char* base : {"javascript:alert(1)", "file:///etc", "ftp://x.example", ""}) {
        SCOPED_TRACE(base);
        call.setVideoCallBaseURL(base);
        EXPECT_THROW(call.start(0), KyrelError);
    }
    // The reset restores a valid base, so the only check left to fail is the one on the return
    // address.
    call.resetForTesting();
    call.setReturnURL("javascript:alert(1)");
    EXPECT_THROW(call.start(0), KyrelError);
    // A refused start never reaches the opener.
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(VideoCallTest, TheTokenTravelsOnlyOverHttpsAndNeverInTheOpenersArguments) {
    session("SECRET-tok", "https://kyc.example", "en");
    auto& call = VideoCall::sharedInstance();
    for (const char* base : {"http://v.example", "http://127.0.0.1.example", "https://v.example/?x=1"}) {
        SCOPED_TRACE(base);
        call.setVideoCallBaseURL(base);
        try {
            call.start(0);
            ADD_FAILURE() << "a base address the token may not go to must throw";
        } catch (const KyrelError& e) {
            EXPECT_EQ(e.error_code, VideoCallErrorCode::invalidAddress);
        }
    }
    // Plain HTTP is accepted for loopback, whether the host is an IP address or the name
    // localhost.
    for (const char* base : {"https://v.example", "http://127.0.0.1:9", "http://localhost:9"}) {
        SCOPED_TRACE(base);
        call.setVideoCallBaseURL(base);
        auto browser = call.start(0);
        ASSERT_TRUE(browser && browser->present());
        // The opener receives a local forwarding page. The token must not appear in it, yet the
        // page must forward to the full address, which does carry the token.
        const auto page = opener_->opened().back();
        EXPECT_EQ(page.find("SECRET"), std::string::npos);
        EXPECT_EQ(testing::forwardPageTarget(page), browser->url());
        EXPECT_NE(browser->url().find("tk=SECRET-tok"), std::string::npos);
    }
}

TEST_F(VideoCallTest, TwoStartsGiveTwoControllersAndPresentOpensOnce) {
    session("T", "http://127.0.0.1:8", "en");
    auto& call = VideoCall::sharedInstance();
    // Each start builds a new controller on the same address.
    auto first = call.start(1);
    auto second = call.start(1);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->url(), second->url());
    EXPECT_TRUE(first->present());
    // Only the controller that was presented reaches the opener.
    ASSERT_EQ(opener_->opened().size(), 1u);
    EXPECT_EQ(testing::forwardPageTarget(opener_->opened()[0]), first->url());
}

TEST_F(VideoCallTest, TheSandboxStubServesThePage) {
    kyrel::testing::SandboxServer::Options options;
    options.tls = false;
    kyrel::testing::SandboxServer server(options);
    // A token holding a space and "&" checks that the stub receives it as one encoded value.
    session("tok en&x", server.httpURL(), "en");
    auto& call = VideoCall::sharedInstance();
    call.setVideoCallBaseURL(server.httpURL());
    auto browser = call.start(0);
    ASSERT_TRUE(browser->present());
    ASSERT_EQ(opener_->opened().size(), 1u);
    const auto page = testing::forwardPageTarget(opener_->opened()[0]);
    ASSERT_TRUE(page);

    // The forward target is fetched directly with curl. The unary + turns the capture-less lambda
    // into the plain function pointer that curl's C callback needs, and the callback appends each
    // chunk to body.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, page->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Status 200 shows that the stub served the page at the forwarded address.
    EXPECT_EQ(status, 200);
    // The stub saw exactly the five keys: the encoded token did not add one.
    EXPECT_NE(body.find("(bu, gl, ln, rl, tk)"), std::string::npos) << body;
}

}  // namespace
}  // namespace kyrel
