// Push frames from a hostile server: nesting far deeper than any record is refused by the same
// strict parse as every other record, before a document is built from it, and a frame of
// countless members is parsed in time proportional to it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "kyrel/core/testsupport/SessionStores.h"

namespace kyrel {
namespace {

TEST(ApiV2PushFrames, DeeplyNestedFramesAreRefusedAsParseErrors) {
    testing::SessionStores stores;
    auto service = KyrelService_ApiV2::create();
    struct Receiver : KyrelServiceDelegate {
        int got = 0;
        void handleData(const wsStepResponse&) override { ++got; }
        void handleData(const wsProfileStatusResponse&) override { ++got; }
        void handleData(const wsMRZResponse&) override { ++got; }
    };
    auto receiver = std::make_shared<Receiver>();
    service->setDelegate(receiver);
    const std::size_t depth = 100000;
    const std::string frames[] = {
        std::string(depth, '[') + std::string(depth, ']'),
        R"({"type":"step_results","message":)" + std::string(depth, '[') + std::string(depth, ']') + "}",
    };
    for (const auto& frame : frames) {
        testing::LogCapture log;
        service->handleData(toBytes(frame));
        EXPECT_TRUE(log.contains("parse error"));
        EXPECT_TRUE(log.contains("JSON nested too deeply"));
    }
    EXPECT_EQ(receiver->got, 0);
}

TEST(ApiV2PushFrames, AFrameOfCountlessUnknownMembersIsHandled) {
    // 100,000 unknown members (1.1 MB, past the default message bound, which the host may raise): an object that
    // looked each new key up among the earlier ones would take 5*10^9 comparisons, far past the
    // test's timeout, before the frame's type were even read.
    testing::SessionStores stores;
    auto service = KyrelService_ApiV2::create();
    struct Receiver : KyrelServiceDelegate {
        std::optional<std::string> profile;
        void handleData(const wsStepResponse&) override {}
        void handleData(const wsProfileStatusResponse& status) override { profile = status.profile; }
        void handleData(const wsMRZResponse&) override {}
    };
    auto receiver = std::make_shared<Receiver>();
    service->setDelegate(receiver);
    std::string frame = "{";
    for (int i = 0; i < 100000; ++i) frame += "\"u" + std::to_string(i) + "\":0,";
    frame += R"("type":"profile_status","message":{},"profile":"p-1"})";
    service->handleData(toBytes(frame));
    EXPECT_EQ(receiver->profile, "p-1");
}

}  // namespace
}  // namespace kyrel
