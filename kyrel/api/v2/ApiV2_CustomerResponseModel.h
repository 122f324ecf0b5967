#pragma once
// API v2 profile records (creation body, profile replies, rules, address, update form) and their
// conversions to and from the domain profile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/CustomerResponseModel.h"

namespace kyrel {

/// One verification rule; the same fields and keys as the domain KYCRuleModel.
struct ApiV2_KYCRuleModel {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::int64_t> phase;
    std::optional<std::vector<std::string>> documentClasses;  // "document_classes"
    std::optional<std::int64_t> sortOrder;                    // "sort_order"
    std::optional<std::string> status;
    std::optional<std::int64_t> attempt;
    std::optional<std::vector<KyrelError>> errors;
    bool operator==(const ApiV2_KYCRuleModel&) const = default;
};

/// The v2 address: one address text and one extra text.
struct ApiV2_AddressInfo {
    std::optional<std::string> address;
    std::optional<std::string> extra;
    bool operator==(const ApiV2_AddressInfo&) const = default;
};

/// The profile the server returns when a profile is created, read or updated.
struct ApiV2_CustomerResponseModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> companyID;  // "company_id"
    std::optional<std::string> status;
    std::optional<std::vector<ApiV2_KYCRuleModel>> rules;
    std::optional<std::vector<ApiV2_KYCRuleModel>> missingRules;  // "missing_rules"
    std::optional<std::string> token;                             // "access"
    std::optional<std::string> idCardNumber;                      // "id_card_number"
    std::optional<std::string> gender;
    std::optional<std::string> rejectReason;  // "reject_reason"
    std::optional<std::string> id;
    std::optional<std::string> occupation;
    std::optional<ApiV2_AddressInfo> address;
    std::optional<std::string> refreshToken;  // "refresh"
    std::optional<bool> emailVerified;        // "email_verified"
    std::optional<bool> phoneVerified;        // "phone_verified"
    bool operator==(const ApiV2_CustomerResponseModel&) const = default;
};

/// The body that creates a profile.
struct ApiV2_CustomerRequestModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> idCardNumber;  // "id_card_number"
    bool operator==(const ApiV2_CustomerRequestModel&) const = default;
};

/// A v2 form of the profile update that no operation sends (the update sends CustomerDetailModel).
struct ApiV2_CustomerDetailModel {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> birthDate;  // "birthdate"
    std::optional<std::string> occupation;
    std::optional<ApiV2_AddressInfo> address;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    bool operator==(const ApiV2_CustomerDetailModel&) const = default;
};

KYCRuleModel fromApiV2(const ApiV2_KYCRuleModel& rule);
ApiV2_KYCRuleModel toApiV2(const KYCRuleModel& rule);

/// Wire profile to domain profile: every shared field copied, rule lists element by element in
/// order (absent stays absent), the address with `city` and `province` as empty texts, `amlStatus`
/// absent; gender and rejection reason are not carried.
CustomerResponseModel fromApiV2(const ApiV2_CustomerResponseModel& profile);

/// Domain profile to wire profile; refresh token, gender and rejection reason absent.
ApiV2_CustomerResponseModel toApiV2(const CustomerResponseModel& profile);

/// The wire address is the domain `address`, `province` and `city` joined by single spaces (the
/// absent ones left out; empty when all three are absent); `extra` copied.
ApiV2_AddressInfo toApiV2(const AddressInfo& address);

/// The creation body: the host's four fields, unchanged.
ApiV2_CustomerRequestModel toApiV2(const CustomerRequestModel& customer);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_KYCRuleModel);
KYREL_JSON_RECORD(kyrel::ApiV2_AddressInfo);
KYREL_JSON_RECORD(kyrel::ApiV2_CustomerResponseModel);
KYREL_JSON_RECORD(kyrel::ApiV2_CustomerRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_CustomerDetailModel);
