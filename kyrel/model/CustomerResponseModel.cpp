/*
 * Binds each customer record's fields to JSON keys for the codec. AddressInfo and KYCRuleModel
 * also appear nested: the response and the detail update each carry an address, and the response's
 * rules and missing_rules are lists of KYCRuleModel, whose errors use the KyrelError table in
 * KyrelError.cpp. In the response, the keys "access" and "refresh" fill token and refreshToken. In
 * the detail update, "birthdate" fills birthDate.
 */
#include "kyrel/model/CustomerResponseModel.h"

#include "kyrel/base/JsonCodec.h"

// This is the host's customer record on the wire: each present field goes under its key. For
// example, idCardNumber goes under id_card_number, while name, email and phone keep their own
// names.
KYREL_JSON_FIELDS(kyrel::CustomerRequestModel,                         //
                  json::field("name", &CustomerRequestModel::name),    //
                  json::field("email", &CustomerRequestModel::email),  //
                  json::field("phone", &CustomerRequestModel::phone),  //
                  json::field("id_card_number", &CustomerRequestModel::idCardNumber))

KYREL_JSON_FIELDS(kyrel::AddressInfo,                               //
                  json::field("city", &AddressInfo::city),          //
                  json::field("address", &AddressInfo::address),    //
                  json::field("province", &AddressInfo::province),  //
                  json::field("extra", &AddressInfo::extra))

KYREL_JSON_FIELDS(kyrel::KYCRuleModel,                                              //
                  json::field("id", &KYCRuleModel::id),                             //
                  json::field("title", &KYCRuleModel::title),                       //
                  json::field("phase", &KYCRuleModel::phase),                       //
                  json::field("document_classes", &KYCRuleModel::documentClasses),  //
                  json::field("sort_order", &KYCRuleModel::sortOrder),              //
                  json::field("status", &KYCRuleModel::status),                     //
                  json::field("attempt", &KYCRuleModel::attempt),                   //
                  json::field("errors", &KYCRuleModel::errors))

KYREL_JSON_FIELDS(kyrel::CustomerResponseModel,                                          //
                  json::field("name", &CustomerResponseModel::name),                     //
                  json::field("email", &CustomerResponseModel::email),                   //
                  json::field("phone", &CustomerResponseModel::phone),                   //
                  json::field("company_id", &CustomerResponseModel::companyID),          //
                  json::field("status", &CustomerResponseModel::status),                 //
                  json::field("aml_status", &CustomerResponseModel::amlStatus),          //
                  json::field("rules", &CustomerResponseModel::rules),                   //
                  json::field("missing_rules", &CustomerResponseModel::missingRules),    //
                  json::field("access", &CustomerResponseModel::token),                  //
                  json::field("id_card_number", &CustomerResponseModel::idCardNumber),   //
                  json::field("id", &CustomerResponseModel::id),                         //
                  json::field("occupation", &CustomerResponseModel::occupation),         //
                  json::field("address", &CustomerResponseModel::address),               //
                  json::field("refresh", &CustomerResponseModel::refreshToken),          //
                  json::field("email_verified", &CustomerResponseModel::emailVerified),  //
                  json::field("phone_verified", &CustomerResponseModel::phoneVerified))

KYREL_JSON_FIELDS(kyrel::CustomerDetailModel,                                   //
                  json::field("id", &CustomerDetailModel::id),                  //
                  json::field("name", &CustomerDetailModel::name),              //
                  json::field("birthdate", &CustomerDetailModel::birthDate),    //
                  json::field("occupation", &CustomerDetailModel::occupation),  //
                  json::field("address", &CustomerDetailModel::address),        //
                  json::field("email", &CustomerDetailModel::email),            //
                  json::field("phone", &CustomerDetailModel::phone))
