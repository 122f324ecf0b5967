#pragma once
// API v1 customer forms: the create body, the update body, the customer record the server
// returns with its rules and address, and their conversions to and from the version-neutral
// customer records.
//
// Every member is optional: an absent or null key leaves it absent, a key of another JSON type
// (an id sent as text) fails the whole answer, unknown keys are ignored, and encoding writes
// only the members that hold a value ({} for an empty form). The customer, company and rule
// ids are JSON integers here and decimal text in the version-neutral records; an id text that
// is no decimal integer converts to no id. The conversions never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/CustomerResponseModel.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// The v1 address: no `extra`.
struct ApiV1_AddressInfo {
    std::optional<std::string> city;
    std::optional<std::string> address;
    std::optional<std::string> province;
    bool operator==(const ApiV1_AddressInfo&) const = default;
};

/// One verification rule; `id` is a JSON integer.
struct ApiV1_KYCRuleModel {
    std::optional<std::int64_t> id;
    std::optional<std::string> title;
    std::optional<std::int64_t> phase;
    std::optional<std::vector<std::string>> documentClasses;  // "document_classes"
    std::optional<std::int64_t> sortOrder;                    // "sort_order"
    std::optional<std::string> status;
    std::optional<std::int64_t> attempt;
    std::optional<std::vector<KyrelError>> errors;
    bool operator==(const ApiV1_KYCRuleModel&) const = default;
};

/// The body that creates a customer.
struct ApiV1_CustomerRequestModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> idCardNumber;  // "id_card_number"

    ApiV1_CustomerRequestModel() = default;
    ApiV1_CustomerRequestModel(std::optional<std::string> name, std::optional<std::string> email,
                               std::optional<std::string> phone, std::optional<std::string> idCardNumber)
        : name(std::move(name)),
          email(std::move(email)),
          phone(std::move(phone)),
          idCardNumber(std::move(idCardNumber)) {}
    bool operator==(const ApiV1_CustomerRequestModel&) const = default;
};

/// The body that updates a customer: it has no e-mail and no phone.
struct ApiV1_CustomerDetailModel {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> birthDate;  // "birthdate"
    std::optional<std::string> occupation;
    std::optional<ApiV1_AddressInfo> address;
    bool operator==(const ApiV1_CustomerDetailModel&) const = default;
};

/// The customer record of the create, read and update answers. No refresh token, AML status
/// or verification flags on API v1.
struct ApiV1_CustomerResponseModel {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::int64_t> companyID;  // "company_id"
    std::optional<std::string> status;
    std::optional<std::vector<ApiV1_KYCRuleModel>> rules;
    std::optional<std::vector<ApiV1_KYCRuleModel>> missingRules;  // "missing_rules"
    std::optional<std::string> token;
    std::optional<std::string> idCardNumber;  // "id_card_number"
    std::optional<std::int64_t> id;
    std::optional<std::string> occupation;
    std::optional<ApiV1_AddressInfo> address;
    bool operator==(const ApiV1_CustomerResponseModel&) const = default;
};

/// The four texts copied.
ApiV1_CustomerRequestModel toApiV1(const CustomerRequestModel& request);
/// Ids to decimal text; `amlStatus`, `refreshToken`, the verification flags and the address's
/// `extra` absent; rule lists keep length and order (absent stays absent, empty stays empty).
CustomerResponseModel fromApiV1(const ApiV1_CustomerResponseModel& response);
KYCRuleModel fromApiV1(const ApiV1_KYCRuleModel& rule);
/// The way back: id texts read as decimal integers; the address's `extra` and the fields v1
/// lacks are dropped.
ApiV1_CustomerResponseModel toApiV1(const CustomerResponseModel& customer);
ApiV1_KYCRuleModel toApiV1(const KYCRuleModel& rule);
/// The update body: id read as a decimal integer; the e-mail and phone are never carried.
ApiV1_CustomerDetailModel toApiV1(const CustomerDetailModel& detail);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV1_AddressInfo);
KYREL_JSON_RECORD(kyrel::ApiV1_KYCRuleModel);
KYREL_JSON_RECORD(kyrel::ApiV1_CustomerRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV1_CustomerDetailModel);
KYREL_JSON_RECORD(kyrel::ApiV1_CustomerResponseModel);
