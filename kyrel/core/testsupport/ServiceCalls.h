#pragma once
// Tests only: running one service operation to its completion, and reading the sandbox's
// record of the request it sent.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kyrel::testing {

/// Runs `start(done)` and waits (bounded, generous for a loaded machine) until the operation
/// calls `done()`; fails the test when it never does or does so more than once.
template <class Start>
void awaitCompletion(Start start, std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    start([done, calls] {
        if (calls->fetch_add(1) == 0) done->set_value();
    });
    ASSERT_EQ(future.wait_for(timeout), std::future_status::ready) << "completion never came";
    EXPECT_EQ(calls->load(), 1);
}

/// The value of header `name` in a request of the sandbox's log, "<absent>" when it has none.
inline std::string requestHeader(const nlohmann::json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1];
    return "<absent>";
}

}  // namespace kyrel::testing
