/*
 * Holds the session's customer profile and document access data behind one mutex. Readers get
 * copies, so no caller keeps a reference into the shared state.
 */
#include "kyrel/core/CustomerUtility.h"

namespace kyrel {

// Created on the first call and never deleted, so the reference stays valid to process exit.
CustomerUtility& CustomerUtility::shared() {
    static auto* p = new CustomerUtility;
    return *p;
}

std::optional<CustomerResponseModel> CustomerUtility::customerInfo() const {
    std::lock_guard lock(mutex_);
    return customerInfo_;
}

void CustomerUtility::setCustomerInfo(std::optional<CustomerResponseModel> profile) {
    std::lock_guard lock(mutex_);
    customerInfo_ = std::move(profile);
}

std::optional<std::string> CustomerUtility::customerId() const {
    std::lock_guard lock(mutex_);
    if (!customerInfo_) return std::nullopt;
    return customerInfo_->id;
}

std::optional<NviModel> CustomerUtility::nviData() const {
    std::lock_guard lock(mutex_);
    return nviData_;
}

void CustomerUtility::setNviData(std::optional<NviModel> data) {
    std::lock_guard lock(mutex_);
    nviData_ = std::move(data);
}

// The held profile's name and rules survive a merge, but each copied field is overwritten even
// when the token profile lacks it.
void CustomerUtility::saveCustomerTokenInfo(const CustomerResponseModel& model) {
    std::lock_guard lock(mutex_);
    if (!customerInfo_) {
        customerInfo_ = model;
        return;
    }
    customerInfo_->token = model.token;
    customerInfo_->id = model.id;
    customerInfo_->companyID = model.companyID;
    customerInfo_->idCardNumber = model.idCardNumber;
}

// Does nothing without a profile or rule list. Rules without an id are skipped, only the first
// match changes, and the status is stored as the enumeration's raw text.
void CustomerUtility::updateKycRuleWith(DocumentStatus status, const std::string& ruleId) {
    std::lock_guard lock(mutex_);
    if (!customerInfo_ || !customerInfo_->rules) return;
    for (auto& rule : *customerInfo_->rules) {
        if (rule.id && *rule.id == ruleId) {
            rule.status = std::string(rawValue(status));
            return;
        }
    }
}

void CustomerUtility::resetForTesting() {
    std::lock_guard lock(mutex_);
    customerInfo_.reset();
    nviData_.reset();
}

}  // namespace kyrel
