#pragma once
// Tests only: running one service operation to its completion, and reading the sandbox's
// record of the request it sent.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kyrel/core/Kyrel.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel::testing {

/// The reply bound set to `bound` bytes for the life of the object, the limits before put back
/// after: a reply at or just past a bound of kilobytes shows what one of the default's tens of
/// megabytes would, in a fraction of the time.
class ScopedReplyBound {
  public:
    explicit ScopedReplyBound(std::size_t bound) : before_(Kyrel::sharedInstance().networkLimits()) {
        NetworkLimits limits = before_;
        limits.maxResponseSize = bound;
        Kyrel::sharedInstance().setNetworkLimits(limits);
    }
    ~ScopedReplyBound() { Kyrel::sharedInstance().setNetworkLimits(before_); }
    ScopedReplyBound(const ScopedReplyBound&) = delete;
    ScopedReplyBound& operator=(const ScopedReplyBound&) = delete;

  private:
    NetworkLimits before_;
};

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

/// The code of an operation's failure: the network error's, or the first of an error list's;
/// none without a failure.
inline std::optional<std::int64_t> failureCode(const std::optional<NetworkError>& error) {
    return error ? error->error_code : std::nullopt;
}
inline std::optional<std::int64_t> failureCode(const std::optional<KyrelErrors>& errors) {
    return errors && !errors->empty() ? errors->front().error_code : std::nullopt;
}

/// A service operation run with a callback for its failure code (see failureCode).
using CodedOperation = std::function<void(std::function<void(std::optional<std::int64_t>)>)>;

/// The operations both API versions send, each reporting its failure code: login, creating,
/// reading and updating the customer (`customerId`), the configuration, a document and an MRZ
/// upload.
inline std::vector<std::pair<std::string, CodedOperation>> sharedOperations(
    const std::shared_ptr<KyrelServiceProtocol>& service, const std::string& customerId) {
    using Report = std::function<void(std::optional<std::int64_t>)>;
    CustomerRequestModel customer;
    customer.idCardNumber = "12345";
    CustomerDetailModel detail;
    detail.id = customerId;
    return {
        {"login",
         [service](Report r) {
             service->login({"user@x", "pw"}, [r](auto, auto e) { r(failureCode(e)); });
         }},
        {"createCustomer",
         [service, customer](Report r) {
             service->createCustomer(customer, [r](auto, auto e) { r(failureCode(e)); });
         }},
        {"getCustomer",
         [service](Report r) { service->getCustomer([r](auto, auto e) { r(failureCode(e)); }); }},
        {"getAppConfig",
         [service](Report r) { service->getAppConfig([r](auto, auto e) { r(failureCode(e)); }); }},
        {"uploadDoc",
         [service](Report r) { service->uploadDoc({}, [r](auto, auto e, auto) { r(failureCode(e)); }); }},
        {"uploadForMRZ",
         [service](Report r) { service->uploadForMRZ({}, [r](auto, auto e, auto) { r(failureCode(e)); }); }},
        {"updateCustomer",
         [service, detail](Report r) {
             service->updateCustomer(detail, [r](auto, auto e) { r(failureCode(e)); });
         }},
    };
}

/// Runs `operation` to its completion (awaitCompletion) and gives its failure code.
inline std::optional<std::int64_t> awaitFailureCode(const CodedOperation& operation) {
    auto code = std::make_shared<std::optional<std::int64_t>>();
    awaitCompletion([&](auto done) {
        operation([code, done](std::optional<std::int64_t> c) {
            *code = c;
            done();
        });
    });
    return *code;
}

/// Sends `doc` through `service.uploadDoc`, waits for its completion and gives its outcome flag.
inline std::optional<bool> awaitUploadOutcome(KyrelServiceProtocol& service, const DocUploadRequestModel& doc) {
    auto outcome = std::make_shared<std::optional<bool>>();
    awaitCompletion([&](auto done) {
        service.uploadDoc(doc, [outcome, done](std::optional<bool> ok, auto, auto) {
            *outcome = ok;
            done();
        });
    });
    return *outcome;
}

/// The value of header `name` in a request of the sandbox's log, "<absent>" when it has none.
inline std::string requestHeader(const nlohmann::json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1];
    return "<absent>";
}

}  // namespace kyrel::testing
