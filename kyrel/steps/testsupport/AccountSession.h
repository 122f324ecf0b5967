#pragma once
// Tests only: a session against the sandbox server for the account steps. The suite shares
// one sandbox (plain HTTP, a signing secret, API credentials); each test starts a session with
// the facade's credential start on the API version it names, then gives every account step a
// fresh service for that version. The host delegate records reports as "error:<type>:<code>";
// tests record their callbacks into the same list to check the order.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kyrel/core/Kyrel.h"
#include "kyrel/core/testsupport/RecordingDelegate.h"
#include "kyrel/core/testsupport/ServiceCalls.h"
#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"

namespace kyrel::testing {

class AccountSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// Credential start on `version`; the created profile (none: the test has failed). The
    /// request log and the recorded events are cleared afterwards.
    std::optional<CustomerResponseModel> start(ApiVersions version);

    /// Waits (bounded) until the host has recorded as many events as expected (a report may
    /// follow the completion a test waited for), then compares them.
    void expectEvents(const std::vector<std::string>& expected) const;

    /// "METHOD path" of every request since the start, oldest first.
    std::vector<std::string> paths() const;
    nlohmann::json requests() const { return server->requests(); }

    static SandboxServer* server;
    SessionStores stores;
    std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
};

}  // namespace kyrel::testing
