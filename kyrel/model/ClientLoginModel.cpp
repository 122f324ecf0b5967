/*
 * Maps the login reply's JSON keys and vets the tokens of replies: tokenFault says what rules a
 * token out, and checkReplyToken turns that into a failed decode at the named member.
 */
#include "kyrel/model/ClientLoginModel.h"

#include "kyrel/base/JsonCodec.h"

// refreshToken has no key.
KYREL_JSON_FIELDS(kyrel::ClientLoginResponseModel,                         //
                  json::field("token", &ClientLoginResponseModel::token),  //
                  json::field("company_id", &ClientLoginResponseModel::companyID))

namespace kyrel {

std::optional<std::string_view> tokenFault(std::string_view token) {
    if (token.empty()) return "token is empty";
    // The byte is read as unsigned, so UTF-8 bytes (0x80 and up) fail just as a tab (0x09) does.
    for (unsigned char c : token)
        if (c < 0x20 || c > 0x7e) return "token holds a byte that is not printable ASCII";
    return std::nullopt;
}

bool checkReplyToken(json::Decoder& d, const char* key, const std::optional<std::string>& token) {
    return !token || checkReplyToken(d, key, *token);
}

bool checkReplyToken(json::Decoder& d, const char* key, const std::string& token) {
    const auto fault = tokenFault(token);
    return !fault || d.failMember(key, std::string(*fault));
}

}  // namespace kyrel
