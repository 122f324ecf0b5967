#include "kyrel/api/v1/ApiV1_CustomerResponseModel.h"

#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::ApiV1_AddressInfo,                       //
                  field("city", &ApiV1_AddressInfo::city),        //
                  field("address", &ApiV1_AddressInfo::address),  //
                  field("province", &ApiV1_AddressInfo::province))

KYREL_JSON_FIELDS(kyrel::ApiV1_KYCRuleModel,                                         //
                  field("id", &ApiV1_KYCRuleModel::id),                              //
                  field("title", &ApiV1_KYCRuleModel::title),                        //
                  field("phase", &ApiV1_KYCRuleModel::phase),                        //
                  field("document_classes", &ApiV1_KYCRuleModel::documentClasses),  //
                  field("sort_order", &ApiV1_KYCRuleModel::sortOrder),               //
                  field("status", &ApiV1_KYCRuleModel::status),                      //
                  field("attempt", &ApiV1_KYCRuleModel::attempt),                    //
                  field("errors", &ApiV1_KYCRuleModel::errors))

KYREL_JSON_FIELDS(kyrel::ApiV1_CustomerRequestModel,                  //
                  field("name", &ApiV1_CustomerRequestModel::name),   //
                  field("email", &ApiV1_CustomerRequestModel::email), //
                  field("phone", &ApiV1_CustomerRequestModel::phone), //
                  field("id_card_number", &ApiV1_CustomerRequestModel::idCardNumber))

KYREL_JSON_FIELDS(kyrel::ApiV1_CustomerDetailModel,                          //
                  field("id", &ApiV1_CustomerDetailModel::id),               //
                  field("name", &ApiV1_CustomerDetailModel::name),           //
                  field("birthdate", &ApiV1_CustomerDetailModel::birthDate), //
                  field("occupation", &ApiV1_CustomerDetailModel::occupation),
                  field("address", &ApiV1_CustomerDetailModel::address))

KYREL_JSON_FIELDS(kyrel::ApiV1_CustomerResponseModel,                                 //
                  field("name", &ApiV1_CustomerResponseModel::name),                  //
                  field("email", &ApiV1_CustomerResponseModel::email),                //
                  field("phone", &ApiV1_CustomerResponseModel::phone),                //
                  field("company_id", &ApiV1_CustomerResponseModel::companyID),       //
                  field("status", &ApiV1_CustomerResponseModel::status),              //
                  field("rules", &ApiV1_CustomerResponseModel::rules),                //
                  field("missing_rules", &ApiV1_CustomerResponseModel::missingRules), //
                  field("token", &ApiV1_CustomerResponseModel::token),                //
                  field("id_card_number", &ApiV1_CustomerResponseModel::idCardNumber),
                  field("id", &ApiV1_CustomerResponseModel::id),                  //
                  field("occupation", &ApiV1_CustomerResponseModel::occupation),  //
                  field("address", &ApiV1_CustomerResponseModel::address))

namespace kyrel {
namespace {

template <class Out, class In>
std::optional<std::vector<Out>> convertList(const std::optional<std::vector<In>>& list) {
    if (!list) return std::nullopt;
    std::vector<Out> out;
    out.reserve(list->size());
    for (const auto& element : *list) {
        if constexpr (std::is_same_v<Out, KYCRuleModel>)
            out.push_back(fromApiV1(element));
        else
            out.push_back(toApiV1(element));
    }
    return out;
}

std::optional<ApiV1_AddressInfo> toApiV1(const std::optional<AddressInfo>& address) {
    if (!address) return std::nullopt;
    return ApiV1_AddressInfo{address->city, address->address, address->province};
}

}  // namespace

ApiV1_CustomerRequestModel toApiV1(const CustomerRequestModel& r) {
    return {r.name, r.email, r.phone, r.idCardNumber};
}

KYCRuleModel fromApiV1(const ApiV1_KYCRuleModel& r) {
    return {decimalText(r.id), r.title, r.phase, r.documentClasses, r.sortOrder, r.status, r.attempt, r.errors};
}

ApiV1_KYCRuleModel toApiV1(const KYCRuleModel& r) {
    return {decimalInteger(r.id), r.title, r.phase, r.documentClasses, r.sortOrder, r.status, r.attempt,
            r.errors};
}

CustomerResponseModel fromApiV1(const ApiV1_CustomerResponseModel& r) {
    CustomerResponseModel out;
    out.name = r.name;
    out.email = r.email;
    out.phone = r.phone;
    out.companyID = decimalText(r.companyID);
    out.status = r.status;
    out.rules = convertList<KYCRuleModel>(r.rules);
    out.missingRules = convertList<KYCRuleModel>(r.missingRules);
    out.token = r.token;
    out.idCardNumber = r.idCardNumber;
    out.id = decimalText(r.id);
    out.occupation = r.occupation;
    if (r.address) out.address = AddressInfo{r.address->city, r.address->address, r.address->province, {}};
    return out;
}

ApiV1_CustomerResponseModel toApiV1(const CustomerResponseModel& c) {
    ApiV1_CustomerResponseModel out;
    out.name = c.name;
    out.email = c.email;
    out.phone = c.phone;
    out.companyID = decimalInteger(c.companyID);
    out.status = c.status;
    out.rules = convertList<ApiV1_KYCRuleModel>(c.rules);
    out.missingRules = convertList<ApiV1_KYCRuleModel>(c.missingRules);
    out.token = c.token;
    out.idCardNumber = c.idCardNumber;
    out.id = decimalInteger(c.id);
    out.occupation = c.occupation;
    out.address = toApiV1(c.address);
    return out;
}

ApiV1_CustomerDetailModel toApiV1(const CustomerDetailModel& d) {
    return {decimalInteger(d.id), d.name, d.birthDate, d.occupation, toApiV1(d.address)};
}

}  // namespace kyrel
