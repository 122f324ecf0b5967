#pragma once
// The current customer profile and the document access data of the session.

#include <mutex>
#include <optional>
#include <string>

#include "kyrel/core/NviModel.h"
#include "kyrel/model/StatusTypes.h"
#include "kyrel/model/CustomerResponseModel.h"

namespace kyrel {

class CustomerUtility {
  public:
    static CustomerUtility& shared();

    CustomerUtility() = default;
    CustomerUtility(const CustomerUtility&) = delete;
    CustomerUtility& operator=(const CustomerUtility&) = delete;

    /// A copy of the current profile.
    std::optional<CustomerResponseModel> customerInfo() const;
    void setCustomerInfo(std::optional<CustomerResponseModel> profile);
    /// The id of the current profile, when there is one with an id.
    std::optional<std::string> customerId() const;

    std::optional<NviModel> nviData() const;
    void setNviData(std::optional<NviModel> data);

    /// Merges a profile decoded from a customer token: without a held profile it becomes the
    /// profile; otherwise the held one takes its token, id, company id and id card number.
    void saveCustomerTokenInfo(const CustomerResponseModel& model);

    /// Sets the status of the first rule of the current profile with the given id.
    void updateKycRuleWith(DocumentStatus status, const std::string& ruleId);

    void resetForTesting();

  private:
    mutable std::mutex mutex_;
    std::optional<CustomerResponseModel> customerInfo_;
    std::optional<NviModel> nviData_;
};

}  // namespace kyrel
