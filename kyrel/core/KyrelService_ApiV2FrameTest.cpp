// Push frames from a hostile server: nesting far deeper than any record is refused by the same
// strict parse as every other record, before a document is built from it.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kyrel
