#pragma once
// The customer profile, its verification rules and the records that create and update it.
// Every field of these records is optional: absent members decode as absent fields and absent
// fields are never written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// The customer record the host supplies when it starts the SDK.
struct CustomerRequestModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> idCardNumber;

    CustomerRequestModel() = default;
    CustomerRequestModel(std::optional<std::string> name, std::optional<std::string> email,
                         std::optional<std::string> phone, std::string idCardNumber)
        : name(std::move(name)),
          email(std::move(email)),
          phone(std::move(phone)),
          idCardNumber(std::move(idCardNumber)) {}
    bool operator==(const CustomerRequestModel&) const = default;
};

/// A postal address.
struct AddressInfo {
    std::optional<std::string> city;
    std::optional<std::string> address;
    std::optional<std::string> province;
    std::optional<std::string> extra;
    bool operator==(const AddressInfo&) const = default;
};

/// One verification rule of the profile. `status` holds the server's text (a DocumentStatus text).
struct KYCRuleModel {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::int64_t> phase;
    std::optional<std::vector<std::string>> documentClasses;
    std::optional<std::int64_t> sortOrder;
    std::optional<std::string> status;
    std::optional<std::int64_t> attempt;
    std::optional<std::vector<KyrelError>> errors;
    bool operator==(const KYCRuleModel&) const = default;
};

/// The current customer profile, the same whatever API version produced it.
struct CustomerResponseModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> companyID;
    std::optional<std::string> status;
    std::optional<bool> amlStatus;
    std::optional<std::vector<KYCRuleModel>> rules;
    std::optional<std::vector<KYCRuleModel>> missingRules;
    std::optional<std::string> token;  // JSON "access"
    std::optional<std::string> idCardNumber;
    std::optional<std::string> id;
    std::optional<std::string> occupation;
    std::optional<AddressInfo> address;
    std::optional<std::string> refreshToken;  // JSON "refresh"
    std::optional<bool> emailVerified;
    std::optional<bool> phoneVerified;
    bool operator==(const CustomerResponseModel&) const = default;
};

/// A partial update of the profile; on API v2 its own JSON form is the update body.
struct CustomerDetailModel {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> birthDate;  // JSON "birthdate", free text
    std::optional<std::string> occupation;
    std::optional<AddressInfo> address;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    bool operator==(const CustomerDetailModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::CustomerRequestModel);
KYREL_JSON_RECORD(kyrel::AddressInfo);
KYREL_JSON_RECORD(kyrel::KYCRuleModel);
KYREL_JSON_RECORD(kyrel::CustomerResponseModel);
KYREL_JSON_RECORD(kyrel::CustomerDetailModel);
