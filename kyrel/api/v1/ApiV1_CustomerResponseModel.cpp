/*
 * Binds the API v1 customer forms, rules and address to their JSON keys, and converts each one
 * between its v1 and version-neutral shape. A set of converted overloads, picked by argument type,
 * turns ids between integers and decimal text and addresses between the shapes with and without
 * extra. The rule, rules and customer templates then run the same code in both directions. Token
 * fields go through checkReplyToken and a length bound, and the list fields are bounded by
 * json::kMaxListLength.
 */
#include "kyrel/api/v1/ApiV1_CustomerResponseModel.h"

#include "kyrel/api/ReplyTokens.h"
#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/model/ClientLoginModel.h"

KYREL_JSON_FIELDS(kyrel::ApiV1_AddressInfo,                       //
                  field("city", &ApiV1_AddressInfo::city),        //
                  field("address", &ApiV1_AddressInfo::address),  //
                  field("province", &ApiV1_AddressInfo::province))

KYREL_JSON_FIELDS(kyrel::ApiV1_KYCRuleModel,                                                                //
                  field("id", &ApiV1_KYCRuleModel::id),                                                     //
                  field("title", &ApiV1_KYCRuleModel::title),                                               //
                  field("phase", &ApiV1_KYCRuleModel::phase),                                               //
                  bounded("document_classes", &ApiV1_KYCRuleModel::documentClasses, json::kMaxListLength),  //
                  field("sort_order", &ApiV1_KYCRuleModel::sortOrder),                                      //
                  field("status", &ApiV1_KYCRuleModel::status),                                             //
                  field("attempt", &ApiV1_KYCRuleModel::attempt),                                           //
                  bounded("errors", &ApiV1_KYCRuleModel::errors, json::kMaxListLength))

KYREL_JSON_FIELDS(kyrel::ApiV1_CustomerRequestModel,                   //
                  field("name", &ApiV1_CustomerRequestModel::name),    //
                  field("email", &ApiV1_CustomerRequestModel::email),  //
                  field("phone", &ApiV1_CustomerRequestModel::phone),  //
                  field("id_card_number", &ApiV1_CustomerRequestModel::idCardNumber))

KYREL_JSON_FIELDS(kyrel::ApiV1_CustomerDetailModel,                           //
                  field("id", &ApiV1_CustomerDetailModel::id),                //
                  field("name", &ApiV1_CustomerDetailModel::name),            //
                  field("birthdate", &ApiV1_CustomerDetailModel::birthDate),  //
                  field("occupation", &ApiV1_CustomerDetailModel::occupation),
                  field("address", &ApiV1_CustomerDetailModel::address))

KYREL_JSON_REPLY_FIELDS(kyrel::ApiV1_CustomerResponseModel,  //
                        checkReplyToken(d, "token", value.token),
                        field("name", &ApiV1_CustomerResponseModel::name),                            //
                        field("email", &ApiV1_CustomerResponseModel::email),                          //
                        field("phone", &ApiV1_CustomerResponseModel::phone),                          //
                        field("company_id", &ApiV1_CustomerResponseModel::companyID),                 //
                        field("status", &ApiV1_CustomerResponseModel::status),                        //
                        bounded("rules", &ApiV1_CustomerResponseModel::rules, json::kMaxListLength),  //
                        bounded("missing_rules", &ApiV1_CustomerResponseModel::missingRules,
                                json::kMaxListLength),  //
                        bounded("token", &ApiV1_CustomerResponseModel::token, kMaxTokenLength),
                        field("id_card_number", &ApiV1_CustomerResponseModel::idCardNumber),
                        field("id", &ApiV1_CustomerResponseModel::id),                  //
                        field("occupation", &ApiV1_CustomerResponseModel::occupation),  //
                        field("address", &ApiV1_CustomerResponseModel::address))

namespace kyrel {
namespace {

// The two directions share one shape: the same members copied, ids turned between decimal text
// and integers, rules one by one in order, the address without `extra` on the v1 side.
std::optional<std::string> converted(const std::optional<std::int64_t>& id) {
    // For example, 42 becomes "42" and an absent id stays absent.
    return decimalText(id);
}
std::optional<std::int64_t> converted(const std::optional<std::string>& id) {
    // An id text that is not a decimal integer, such as "x", becomes absent rather than failing,
    // so this way back can lose an id.
    return decimalInteger(id);
}
std::optional<AddressInfo> converted(const std::optional<ApiV1_AddressInfo>& a) {
    if (!a) return std::nullopt;
    // The v1 address has no extra, so the version-neutral address gets an empty one.
    return AddressInfo{a->city, a->address, a->province, {}};
}
std::optional<ApiV1_AddressInfo> converted(const std::optional<AddressInfo>& a) {
    if (!a) return std::nullopt;
    // Any extra on the version-neutral address is dropped here.
    return ApiV1_AddressInfo{a->city, a->address, a->province};
}

template <class Out, class In>
Out rule(const In& r) {
    // The braces are positional, so KYCRuleModel and ApiV1_KYCRuleModel must declare these eight
    // members in the same order. Only the id is converted; the document classes and errors are
    // copied.
    return {converted(r.id), r.title, r.phase, r.documentClasses, r.sortOrder, r.status, r.attempt, r.errors};
}

template <class Out, class In>
std::optional<std::vector<Out>> rules(const std::optional<std::vector<In>>& list) {
    // An absent list stays absent and an empty list stays empty; elements keep their order.
    if (!list) return std::nullopt;
    std::vector<Out> out;
    out.reserve(list->size());
    for (const auto& element : *list) out.push_back(rule<Out>(element));
    return out;
}

template <class Out, class Rule, class In>
Out customer(const In& c) {
    Out out;
    out.name = c.name;
    out.email = c.email;
    out.phone = c.phone;
    out.companyID = converted(c.companyID);
    out.status = c.status;
    out.rules = rules<Rule>(c.rules);
    out.missingRules = rules<Rule>(c.missingRules);
    // The token is copied unchanged; the members that only the version-neutral record has stay at
    // their defaults.
    out.token = c.token;
    out.idCardNumber = c.idCardNumber;
    out.id = converted(c.id);
    out.occupation = c.occupation;
    out.address = converted(c.address);
    return out;
}

}  // namespace

ApiV1_CustomerRequestModel toApiV1(const CustomerRequestModel& r) {
    // These go through ApiV1_CustomerRequestModel's constructor, which takes the name, e-mail,
    // phone and id-card number in that order.
    return {r.name, r.email, r.phone, r.idCardNumber};
}

KYCRuleModel fromApiV1(const ApiV1_KYCRuleModel& r) {
    return rule<KYCRuleModel>(r);
}

ApiV1_KYCRuleModel toApiV1(const KYCRuleModel& r) {
    return rule<ApiV1_KYCRuleModel>(r);
}

CustomerResponseModel fromApiV1(const ApiV1_CustomerResponseModel& r) {
    return customer<CustomerResponseModel, KYCRuleModel>(r);
}

ApiV1_CustomerResponseModel toApiV1(const CustomerResponseModel& c) {
    return customer<ApiV1_CustomerResponseModel, ApiV1_KYCRuleModel>(c);
}

ApiV1_CustomerDetailModel toApiV1(const CustomerDetailModel& d) {
    // The braces follow ApiV1_CustomerDetailModel's member order: id, name, birth date,
    // occupation, address.
    return {converted(d.id), d.name, d.birthDate, d.occupation, converted(d.address)};
}

}  // namespace kyrel
