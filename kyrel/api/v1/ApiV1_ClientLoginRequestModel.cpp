/*
 * Binds the API v1 login body, the login answer and the token payload to their JSON keys, and
 * converts each one to or from its version-neutral record. Before the token is bounded by
 * kMaxTokenLength, checkReplyToken checks it. The ids move between JSON integers and decimal text
 * through decimalText and decimalInteger.
 */
#include "kyrel/api/v1/ApiV1_ClientLoginRequestModel.h"

#include "kyrel/api/ReplyTokens.h"
#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::ApiV1_ClientLoginRequestModel,  //
                  field("email", &ApiV1_ClientLoginRequestModel::email),
                  field("password", &ApiV1_ClientLoginRequestModel::password))

KYREL_JSON_REPLY_FIELDS(kyrel::ApiV1_ClientLoginResponseModel,  //
                        checkReplyToken(d, "token", value.token),
                        bounded("token", &ApiV1_ClientLoginResponseModel::token, kMaxTokenLength),
                        field("company_id", &ApiV1_ClientLoginResponseModel::companyID))

KYREL_JSON_FIELDS(kyrel::ApiV1_jwtTokenModel,                                //
                  field("user_id", &ApiV1_jwtTokenModel::user_id),          //
                  field("exp", &ApiV1_jwtTokenModel::exp),                  //
                  field("username", &ApiV1_jwtTokenModel::username),        //
                  field("customer_id", &ApiV1_jwtTokenModel::customer_id),  //
                  field("company_id", &ApiV1_jwtTokenModel::company_id))

namespace kyrel {

// Only JSON decoding happens here; the caller has to split and Base64-decode the token first.
json::Result<ApiV1_jwtTokenModel> ApiV1_jwtTokenModel::decode(ByteView payload) {
    return json::decode<ApiV1_jwtTokenModel>(payload);
}

ApiV1_ClientLoginRequestModel toApiV1(const ClientLoginRequestModel& request) {
    return {request.email, request.password};
}

ClientLoginResponseModel fromApiV1(const ApiV1_ClientLoginResponseModel& response) {
    // The initializer is positional, so its order must follow ClientLoginResponseModel's members:
    // token, then refresh token, then company id.
    return {response.token, std::nullopt, decimalText(response.companyID)};
}

ApiV1_ClientLoginResponseModel toApiV1(const ClientLoginResponseModel& response) {
    return {response.token, decimalInteger(response.companyID)};
}

jwtTokenModel fromApiV1(const ApiV1_jwtTokenModel& payload) {
    // The initializer is positional in jwtTokenModel's member order: user id, expiry, user name,
    // customer id, company id. The expiry stays an integer.
    return {decimalText(payload.user_id), payload.exp, payload.username, decimalText(payload.customer_id),
            decimalText(payload.company_id)};
}

}  // namespace kyrel
