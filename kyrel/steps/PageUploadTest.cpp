// The upload the document and signature steps share: every way a server can refuse it leaves the
// pages with the step, whether or not the answer names an error. Each step's own test shows that
// its pages stay after a failed upload and go after an accepted one.

#include "kyrel/steps/PageUpload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "kyrel/core/StepSupport.h"
#include "kyrel/steps/document/Document.h"
#include "kyrel/steps/testsupport/StepSession.h"

namespace kyrel {
namespace {

struct Outcome {
    std::optional<bool> ok;
    bool accepted = false;
};

Outcome send(KyrelService& service) {
    auto request = Document::sharedInstance().generateUploadRequest(std::nullopt);
    request.files = pageDataUrls({{0, "AQI="}});
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<std::optional<bool>>>();
    auto future = done->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    sendDocument(
        service, std::move(request), "document_error", [accepted] { *accepted = true; },
        [done, calls](std::optional<bool> ok, std::optional<Strings>) {
            if (calls->fetch_add(1) == 0) done->set_value(ok);
        });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(calls->load(), 1);
    return {future.get(), accepted->load()};
}

TEST(PageUpload, EveryRefusalShapeLeavesThePagesAndOnlyAnAcceptanceTakesThem) {
    testing::StepSession session({"XXX_PA_0"});
    Document::sharedInstance().resetForTesting();
    Document::sharedInstance().setType("XXX_PA_0");
    auto service = makeStepService();
    for (const char* shape : {"with_errors", "without_errors", "ok_with_errors"}) {
        SCOPED_TRACE(shape);
        session.server().configure({{"upload_refusal", shape}});
        auto refused = send(*service);
        EXPECT_EQ(refused.ok, std::optional<bool>(false));
        EXPECT_FALSE(refused.accepted);
    }
    session.server().configure({{"upload_refusal", nullptr}});
    auto accepted = send(*service);
    EXPECT_EQ(accepted.ok, std::optional<bool>(true));
    EXPECT_TRUE(accepted.accepted);
    Document::sharedInstance().resetForTesting();
}

}  // namespace
}  // namespace kyrel
