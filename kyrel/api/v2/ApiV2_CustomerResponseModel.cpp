/*
 * JSON field tables and conversions for the v2 profile records. The reply table bounds its lists
 * by kMaxListLength and its tokens by kMaxTokenLength, then runs checkReplyToken on both tokens
 * once the record is read. convertRules maps optional rule lists in either direction. The profile
 * conversions copy fields one by one and reshape the address between the v2 two-text form and the
 * domain form.
 */
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"

#include "kyrel/api/ReplyTokens.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/model/ClientLoginModel.h"

// Both list fields are bounded by kMaxListLength, like the profile's rule lists.
KYREL_JSON_FIELDS(kyrel::ApiV2_KYCRuleModel,                         //
                  json::field("id", &ApiV2_KYCRuleModel::id),        //
                  json::field("title", &ApiV2_KYCRuleModel::title),  //
                  json::field("phase", &ApiV2_KYCRuleModel::phase),  //
                  json::bounded("document_classes", &ApiV2_KYCRuleModel::documentClasses,
                                json::kMaxListLength),                        //
                  json::field("sort_order", &ApiV2_KYCRuleModel::sortOrder),  //
                  json::field("status", &ApiV2_KYCRuleModel::status),         //
                  json::field("attempt", &ApiV2_KYCRuleModel::attempt),       //
                  json::bounded("errors", &ApiV2_KYCRuleModel::errors, json::kMaxListLength))

KYREL_JSON_FIELDS(kyrel::ApiV2_AddressInfo,  //
                  json::field("address", &ApiV2_AddressInfo::address),
                  json::field("extra", &ApiV2_AddressInfo::extra))

KYREL_JSON_REPLY_FIELDS(kyrel::ApiV2_CustomerResponseModel,  //
                        checkReplyToken(d, "access", value.token) &&
                            checkReplyToken(d, "refresh", value.refreshToken),
                        json::field("name", &ApiV2_CustomerResponseModel::name),                            //
                        json::field("email", &ApiV2_CustomerResponseModel::email),                          //
                        json::field("phone", &ApiV2_CustomerResponseModel::phone),                          //
                        json::field("company_id", &ApiV2_CustomerResponseModel::companyID),                 //
                        json::field("status", &ApiV2_CustomerResponseModel::status),                        //
                        json::bounded("rules", &ApiV2_CustomerResponseModel::rules, json::kMaxListLength),  //
                        json::bounded("missing_rules", &ApiV2_CustomerResponseModel::missingRules,
                                      json::kMaxListLength),                                            //
                        json::bounded("access", &ApiV2_CustomerResponseModel::token, kMaxTokenLength),  //
                        json::field("id_card_number", &ApiV2_CustomerResponseModel::idCardNumber),      //
                        json::field("gender", &ApiV2_CustomerResponseModel::gender),                    //
                        json::field("reject_reason", &ApiV2_CustomerResponseModel::rejectReason),       //
                        json::field("id", &ApiV2_CustomerResponseModel::id),                            //
                        json::field("occupation", &ApiV2_CustomerResponseModel::occupation),            //
                        json::field("address", &ApiV2_CustomerResponseModel::address),                  //
                        json::bounded("refresh", &ApiV2_CustomerResponseModel::refreshToken,
                                      kMaxTokenLength),                                              //
                        json::field("email_verified", &ApiV2_CustomerResponseModel::emailVerified),  //
                        json::field("phone_verified", &ApiV2_CustomerResponseModel::phoneVerified))

KYREL_JSON_FIELDS(kyrel::ApiV2_CustomerRequestModel,                         //
                  json::field("name", &ApiV2_CustomerRequestModel::name),    //
                  json::field("email", &ApiV2_CustomerRequestModel::email),  //
                  json::field("phone", &ApiV2_CustomerRequestModel::phone),  //
                  json::field("id_card_number", &ApiV2_CustomerRequestModel::idCardNumber))

KYREL_JSON_FIELDS(kyrel::ApiV2_CustomerDetailModel,                                   //
                  json::field("id", &ApiV2_CustomerDetailModel::id),                  //
                  json::field("name", &ApiV2_CustomerDetailModel::name),              //
                  json::field("birthdate", &ApiV2_CustomerDetailModel::birthDate),    //
                  json::field("occupation", &ApiV2_CustomerDetailModel::occupation),  //
                  json::field("address", &ApiV2_CustomerDetailModel::address),        //
                  json::field("email", &ApiV2_CustomerDetailModel::email),            //
                  json::field("phone", &ApiV2_CustomerDetailModel::phone))

namespace kyrel {

namespace {

// Absent stays absent and an empty list stays present and empty; other elements are converted one
// by one in order. `if constexpr` picks fromApiV2 when the target is the domain rule and toApiV2
// otherwise, so each instantiation compiles only one branch.
template <class To, class From>
std::optional<std::vector<To>> convertRules(const std::optional<std::vector<From>>& rules) {
    if (!rules) return std::nullopt;
    std::vector<To> out;
    out.reserve(rules->size());
    for (const auto& rule : *rules) {
        if constexpr (std::is_same_v<To, KYCRuleModel>)
            out.push_back(fromApiV2(rule));
        else
            out.push_back(toApiV2(rule));
    }
    return out;
}

}  // namespace

KYCRuleModel fromApiV2(const ApiV2_KYCRuleModel& r) {
    // The initialisation is positional in both directions, so both structs must declare their
    // fields in the same order. phase, sortOrder and attempt share a type, so a reordering would
    // swap them without a compile error.
    return {r.id, r.title, r.phase, r.documentClasses, r.sortOrder, r.status, r.attempt, r.errors};
}

ApiV2_KYCRuleModel toApiV2(const KYCRuleModel& r) {
    return {r.id, r.title, r.phase, r.documentClasses, r.sortOrder, r.status, r.attempt, r.errors};
}

CustomerResponseModel fromApiV2(const ApiV2_CustomerResponseModel& p) {
    CustomerResponseModel out;
    out.name = p.name;
    out.email = p.email;
    out.phone = p.phone;
    out.companyID = p.companyID;
    out.status = p.status;
    // The v2 reply has no AML status, so it is set absent; gender and rejectReason have no domain
    // field here and are dropped.
    out.amlStatus = std::nullopt;
    out.rules = convertRules<KYCRuleModel>(p.rules);
    out.missingRules = convertRules<KYCRuleModel>(p.missingRules);
    out.token = p.token;
    out.idCardNumber = p.idCardNumber;
    out.id = p.id;
    out.occupation = p.occupation;
    if (p.address) {
        // The v2 address has no city or province: they become empty texts.
        out.address = AddressInfo{std::string(), p.address->address, std::string(), p.address->extra};
    }
    out.refreshToken = p.refreshToken;
    out.emailVerified = p.emailVerified;
    out.phoneVerified = p.phoneVerified;
    return out;
}

ApiV2_CustomerResponseModel toApiV2(const CustomerResponseModel& p) {
    // refreshToken is not copied back, and gender and rejectReason stay absent.
    ApiV2_CustomerResponseModel out;
    out.name = p.name;
    out.email = p.email;
    out.phone = p.phone;
    out.companyID = p.companyID;
    out.status = p.status;
    out.rules = convertRules<ApiV2_KYCRuleModel>(p.rules);
    out.missingRules = convertRules<ApiV2_KYCRuleModel>(p.missingRules);
    out.token = p.token;
    out.idCardNumber = p.idCardNumber;
    out.id = p.id;
    out.occupation = p.occupation;
    // Uses the joining conversion below, which reduces the domain address to one text.
    if (p.address) out.address = toApiV2(*p.address);
    out.emailVerified = p.emailVerified;
    out.phoneVerified = p.phoneVerified;
    return out;
}

ApiV2_AddressInfo toApiV2(const AddressInfo& a) {
    std::string joined;
    bool first = true;
    // first keeps a separator off the front. For example, address "Cad. 5", province absent and
    // city "Ankara" give "Cad. 5 Ankara". A present but empty part still counts: "A", "" and ""
    // give "A  ".
    for (const auto* part : {&a.address, &a.province, &a.city}) {
        if (!*part) continue;
        if (!first) joined += ' ';
        joined += **part;
        first = false;
    }
    // The joined text is always present, even empty when all three parts are absent.
    return {std::move(joined), a.extra};
}

ApiV2_CustomerRequestModel toApiV2(const CustomerRequestModel& c) {
    // A positional copy of the four fields in the wire record's order.
    return {c.name, c.email, c.phone, c.idCardNumber};
}

}  // namespace kyrel
