#pragma once
// The codec of a server's reply that carries tokens (access, refresh, socket or customer token,
// on both API versions). Include only in .cpp files: it pulls in the JSON library through
// JsonCodec.h.
//
//     KYREL_JSON_REPLY_FIELDS(kyrel::Reply,
//                             checkReplyToken(d, "access", value.token),
//                             json::bounded("access", &Reply::token, kMaxTokenLength),
//                             json::field("company_id", &Reply::companyID))

#include "kyrel/base/JsonCodec.h"
#include "kyrel/model/ClientLoginModel.h"

/// Defines the codec of reply record T (declared with KYREL_JSON_RECORD) from its field table,
/// like KYREL_JSON_FIELDS. A decode that passes the table then runs TOKEN_CHECKS, checkReplyToken
/// calls over `d` and `value` joined by &&, one per token member: a token that tokenFault rules
/// out fails the reply at its key, as one past its length bound does (the table's bounded row,
/// checked before the text is copied).
#define KYREL_JSON_REPLY_FIELDS(T, TOKEN_CHECKS, ...)                               \
    bool kyrel::json::Codec<T>::decode(::kyrel::json::Decoder& d, T& value) {       \
        return d.readRecord(value, __VA_ARGS__) && (TOKEN_CHECKS);                  \
    }                                                                               \
    bool kyrel::json::Codec<T>::encode(::kyrel::json::Encoder& e, const T& value) { \
        return e.writeRecord(value, __VA_ARGS__);                                   \
    }
