#pragma once
// The customer-info step: changes the current customer's profile, reads it again from the
// server, and verifies e-mail address and phone number with one-time codes. No screen. Reached
// through Kyrel::customerInfo() or CustomerInfo::sharedInstance() (the same instance).
//
// The setters build one pending update (its id is the current profile's): setInfo starts a new
// one that setName and setBirthDate add to; setEmail and setPhone each start one holding only
// that value. upload() sends the pending update and keeps it, so a second upload sends it again.
//
// Threads: call from any thread (the pending update is guarded). Callbacks and failure reports
// run on the HTTP client's thread, or on the caller's before the call returns when nothing
// could be sent. Every callback is called exactly once; a failure is also reported to the
// facade delegate's onError ("customer_error" for the profile and the e-mail code request,
// "OTP_error" for the phone code request and both submissions). On API v1 the service refuses
// the four code operations with its own single "OTP_error" report; the callback then gets false.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/core/StepSupport.h"
#include "kyrel/model/CustomerResponseModel.h"
#include "kyrel/model/DeviceInfoModel.h"

namespace kyrel {

class CustomerInfo {
  public:
    using FlagCallback = std::function<void(std::optional<bool>)>;
    using ProfileCallback = std::function<void(std::optional<CustomerResponseModel>)>;

    /// Created on first use with a service for the API version in force then; never destroyed.
    static CustomerInfo& sharedInstance();

    void setInfo(const std::optional<std::string>& occupation, const AddressInfo& address);
    void setName(const std::string& name);
    void setBirthDate(const std::string& date);
    void setEmail(const std::string& email);
    void setPhone(const std::string& phone);

    /// Sends the pending update. The completion gets the server's flag, or false when the update
    /// failed (then "customer_error" follows with the service's errors). Without a pending
    /// update: a log line, false, then "customer_error" with code 6 (setInfoMustCalledFirst).
    /// `location` is not sent.
    void upload(const std::optional<UserLocationModel>& location, FlagCallback completion);

    /// The current customer profile (none before a session started).
    std::optional<CustomerResponseModel> getCustomer() const;
    /// Reads the current profile again from the server. A profile that came is stored as the
    /// current one and passed on (also without a callback); a failure is reported as
    /// "customer_error", then the callback gets none.
    void getCustomer(ProfileCallback forceUpdateCallback);

    /// The code requests: the server's flag; on failure the report, then false.
    void requestEmailOTPCode(FlagCallback result);
    void requestPhoneOTPCode(FlagCallback result);
    /// The code submissions: on failure "OTP_error" first, then the flag as it came.
    void submitEmailOTP(const std::string& code, FlagCallback completion);
    void submitPhoneOTP(const std::string& code, FlagCallback completion);

    /// The pending update (for the host's own display).
    std::optional<CustomerDetailModel> customerDetail() const;

    /// Tests only: no pending update, a new service for the API version in force now.
    void resetForTesting();

  private:
    CustomerInfo() = default;
    std::shared_ptr<KyrelService> service() const { return service_.get(); }
    /// Replaces the pending update with `make(kept)`, its id the current profile's; `kept` is the
    /// pending update or an empty record.
    void replaceDetail(const std::function<CustomerDetailModel(const CustomerDetailModel& kept)>& make);

    mutable std::mutex mutex_;
    std::optional<CustomerDetailModel> customerDetail_;
    StepService service_;
};

}  // namespace kyrel
