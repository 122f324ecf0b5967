// The host's network bounds reach the shared HTTP client and the push channel's sockets.

#include <gtest/gtest.h>

#include "kyrel/core/Kyrel.h"
#include "kyrel/net/ServiceManager.h"

namespace kyrel {
namespace {

// Sets all four bounds to distinct values through the facade and checks where each lands:
// maxResponseSize on the shared client's limits, the other three on socketOptions(), whose trust
// must also equal the client's.
TEST(KyrelNetworkLimits, TheHostsBoundsReachTheClientAndThePushChannel) {
    // Saved and put back at the end because both singletons outlive the test; EXPECT rather than
    // ASSERT lets a failed check still reach that restore.
    const NetworkLimits before = Kyrel::sharedInstance().networkLimits();
    NetworkLimits limits;
    limits.maxResponseSize = 1234;
    limits.socketIdleTimeout = std::chrono::seconds(7);
    limits.maxPushFrameSize = 4321;
    limits.socketHandshakeTimeout = std::chrono::seconds(3);
    Kyrel::sharedInstance().setNetworkLimits(limits);
    EXPECT_EQ(ServiceManager::shared().NL.limits().maxResponseSize, 1234u);
    const auto socket = ServiceManager::shared().socketOptions();
    EXPECT_EQ(socket.idleTimeout, std::chrono::seconds(7));
    EXPECT_EQ(socket.maxMessageSize, 4321u);
    EXPECT_EQ(socket.handshakeTimeout, std::chrono::seconds(3));
    EXPECT_EQ(socket.trust, ServiceManager::shared().NL.trust());
    Kyrel::sharedInstance().setNetworkLimits(before);
}

}  // namespace
}  // namespace kyrel
