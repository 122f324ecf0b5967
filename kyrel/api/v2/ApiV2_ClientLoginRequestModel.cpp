/*
 * JSON field tables and conversions for the v2 login. The request body writes email under
 * "username". The login reply reads its access and refresh tokens under kMaxTokenLength, and only
 * after the record is read does it run checkReplyToken on both. The socket-token codec is written
 * out by hand in the same order. The token payload maps "profile_id" into customer_id, and the
 * free functions copy between wire and domain records field by field.
 */
#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"

#include "kyrel/api/ReplyTokens.h"
#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::ApiV2_ClientLoginRequestModel,  //
                  json::field("username", &ApiV2_ClientLoginRequestModel::email),
                  json::field("password", &ApiV2_ClientLoginRequestModel::password))

KYREL_JSON_REPLY_FIELDS(kyrel::ApiV2_ClientLoginResponseModel,  //
                        checkReplyToken(d, "access", value.token) &&
                            checkReplyToken(d, "refresh", value.refreshToken),
                        json::bounded("access", &ApiV2_ClientLoginResponseModel::token, kMaxTokenLength),
                        json::bounded("refresh", &ApiV2_ClientLoginResponseModel::refreshToken,
                                      kMaxTokenLength),
                        json::field("company_id", &ApiV2_ClientLoginResponseModel::companyID))

bool kyrel::json::Codec<kyrel::ApiV2_SocketToken>::decode(Decoder& d, ApiV2_SocketToken& value) {
    // readRecord runs first so the check sees the decoded token, and && skips the check when
    // reading fails.
    return d.readRecord(value, bounded("token", &ApiV2_SocketToken::token, kMaxTokenLength)) &&
           checkReplyToken(d, "token", value.token);
}

bool kyrel::json::Codec<kyrel::ApiV2_SocketToken>::encode(Encoder& e, const ApiV2_SocketToken& value) {
    // Encoding writes the token as a plain field; the length bound applies only when decoding.
    return e.writeRecord(value, field("token", &ApiV2_SocketToken::token));
}

KYREL_JSON_FIELDS(kyrel::ApiV2_jwtTokenModel,                                    //
                  json::field("user_id", &ApiV2_jwtTokenModel::user_id),         //
                  json::field("exp", &ApiV2_jwtTokenModel::exp),                 //
                  json::field("profile_id", &ApiV2_jwtTokenModel::customer_id),  //
                  json::field("company_id", &ApiV2_jwtTokenModel::company_id))

namespace kyrel {

json::Result<ApiV2_jwtTokenModel> ApiV2_jwtTokenModel::decode(ByteView payload) {
    // The payload bytes are decoded as a JSON object with the four fields listed above.
    return json::decode<ApiV2_jwtTokenModel>(payload);
}

ApiV2_ClientLoginRequestModel toApiV2(const ClientLoginRequestModel& r) {
    return {r.email, r.password};
}

ClientLoginResponseModel fromApiV2(const ApiV2_ClientLoginResponseModel& r) {
    return {r.token, r.refreshToken, r.companyID};
}

jwtTokenModel fromApiV2(const ApiV2_jwtTokenModel& p) {
    // The third position stays absent; the v2 payload has no member for it.
    return {p.user_id, p.exp, std::nullopt, p.customer_id, p.company_id};
}

}  // namespace kyrel
