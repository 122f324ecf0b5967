/*
 * Implements the customer-info step. The setters fold into one pending update held under a mutex,
 * and upload sends a copy of it through the step's service. The profile read and the four
 * one-time-code operations go straight to the service API. Answers arrive in service callbacks,
 * where a failure is reported through reportStepError and the caller's callback runs once. The
 * order differs by operation: upload calls back before reporting, while codeAnswer reports before
 * calling back.
 */
#include "kyrel/steps/customerinfo/CustomerInfo.h"

#include "kyrel/base/Log.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/model/Errors.h"

namespace kyrel {

namespace {

using BoolAnswer = std::function<void(std::optional<bool>, std::optional<KyrelErrors>)>;

/// How a code operation answers a failure: the report's type, and what the callback gets after
/// the report (false for a request, the flag as it came for a submission).
struct CodeAnswer {
    std::string_view reportType;
    bool passFlagOnFailure;
};

// Wraps a caller's flag callback for a code operation. When errors are present the report goes out
// first. A request then forces the flag to false, while a submission passes on whatever flag the
// service gave. A null callback is allowed, and the report still happens.
BoolAnswer codeAnswer(CodeAnswer how, CustomerInfo::FlagCallback callback) {
    return [how, callback = std::move(callback)](std::optional<bool> ok, std::optional<KyrelErrors> errors) {
        if (errors) {
            reportStepError(how.reportType, *errors);
            if (!how.passFlagOnFailure) ok = false;
        }
        if (callback) callback(ok);
    };
}

}  // namespace

CustomerInfo& Kyrel::customerInfo() {
    return CustomerInfo::sharedInstance();
}

CustomerInfo& CustomerInfo::sharedInstance() {
    // The function-local static is initialised once even under concurrent first calls. The object
    // is never deleted, so references handed out stay valid until the process ends.
    static auto* p = new CustomerInfo;
    return *p;
}

void CustomerInfo::resetForTesting() {
    service_.renew();
    std::lock_guard lock(mutex_);
    customerDetail_.reset();
}

std::optional<CustomerDetailModel> CustomerInfo::customerDetail() const {
    std::lock_guard lock(mutex_);
    return customerDetail_;
}

void CustomerInfo::replaceDetail(const std::function<CustomerDetailModel(const CustomerDetailModel&)>& make) {
    // Read before locking. The id then overrides any id that `make` put in the record, so every
    // pending update carries the current profile's id.
    const auto id = CustomerUtility::shared().customerId();
    std::lock_guard lock(mutex_);
    // `make` runs with mutex_ held, so it must not call a locking member of this class; std::mutex
    // is not recursive.
    auto detail = make(customerDetail_.value_or(CustomerDetailModel{}));
    detail.id = id;
    customerDetail_ = std::move(detail);
}

void CustomerInfo::setInfo(const std::optional<std::string>& occupation, const AddressInfo& address) {
    // Ignores the kept record: occupation and address start a fresh update, dropping any name or
    // birth date set earlier.
    replaceDetail([&](const CustomerDetailModel&) {
        CustomerDetailModel detail;
        detail.occupation = occupation;
        detail.address = address;
        return detail;
    });
}

void CustomerInfo::setName(const std::string& name) {
    replaceDetail([&](const CustomerDetailModel& kept) {
        auto detail = kept;
        detail.name = name;
        return detail;
    });
}

void CustomerInfo::setBirthDate(const std::string& date) {
    replaceDetail([&](const CustomerDetailModel& kept) {
        auto detail = kept;
        detail.birthDate = date;
        return detail;
    });
}

void CustomerInfo::setEmail(const std::string& email) {
    // Starts a fresh update that holds only the e-mail, so anything from an earlier setInfo is
    // dropped; setPhone behaves the same way.
    replaceDetail([&](const CustomerDetailModel&) {
        CustomerDetailModel detail;
        detail.email = email;
        return detail;
    });
}

void CustomerInfo::setPhone(const std::string& phone) {
    replaceDetail([&](const CustomerDetailModel&) {
        CustomerDetailModel detail;
        detail.phone = phone;
        return detail;
    });
}

void CustomerInfo::upload(const std::optional<UserLocationModel>&, FlagCallback completion) {
    // A copy taken under the lock. The request is sent without holding the lock, and the pending
    // update stays in place for a later upload.
    auto detail = customerDetail();
    if (!detail) {
        logLine("Please use setInfo method first");
        // The caller hears of the misuse instead of waiting for an answer that never comes.
        if (completion) completion(false);
        reportStepError(ErrorType::customer,
                        {KyrelError(Errors::setInfoMustCalledFirst.code(), "Please use setInfo method first")});
        return;
    }
    service()->api()->updateCustomer(*detail, [completion = std::move(completion)](auto ok, auto errors) {
        if (!errors) {
            if (completion) completion(ok);
            return;
        }
        // Unlike the code operations, the caller hears false before the report goes out.
        if (completion) completion(false);
        reportStepError(ErrorType::customer, *errors);
    });
}

std::optional<CustomerResponseModel> CustomerInfo::getCustomer() const {
    return CustomerUtility::shared().customerInfo();
}

void CustomerInfo::getCustomer(ProfileCallback forceUpdateCallback) {
    // A read of the current profile: creating a customer here would make the server open a
    // second profile for the same person.
    service()->api()->getCustomer([callback = std::move(forceUpdateCallback)](auto profile, auto error) {
        if (error) {
            // The service's NetworkError is turned into a single KyrelError for the report.
            reportStepError(ErrorType::customer, {KyrelError(error->error_code, error->error_message)});
            if (callback) callback(std::nullopt);
            return;
        }
        // Stored even when no callback was given, so getCustomer() without arguments sees the
        // refreshed profile.
        if (profile) CustomerUtility::shared().setCustomerInfo(*profile);
        if (callback) callback(std::move(profile));
    });
}

void CustomerInfo::requestEmailOTPCode(FlagCallback result) {
    // The e-mail code request reports as a customer error, while the phone request reports as an
    // OTP error.
    service()->api()->sendEmailOTP(codeAnswer({ErrorType::customer, false}, std::move(result)));
}

void CustomerInfo::requestPhoneOTPCode(FlagCallback result) {
    service()->api()->sendPhoneOTP(codeAnswer({ErrorType::otp, false}, std::move(result)));
}

void CustomerInfo::submitEmailOTP(const std::string& code, FlagCallback completion) {
    // The code travels wrapped in an OTPRequestModel. On failure, a submission passes on the
    // service's flag unchanged.
    service()->api()->submitEmailOTP(OTPRequestModel{code}, codeAnswer({ErrorType::otp, true}, std::move(completion)));
}

void CustomerInfo::submitPhoneOTP(const std::string& code, FlagCallback completion) {
    service()->api()->submitPhoneOTP(OTPRequestModel{code}, codeAnswer({ErrorType::otp, true}, std::move(completion)));
}

}  // namespace kyrel
