#include "kyrel/core/CustomerToken.h"

#include <vector>

#include "kyrel/base/Base64.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/base/Log.h"

namespace kyrel {
namespace {

// The v1 payload: the least record the decoding needs.
struct V1TokenPayload {
    std::int64_t user_id = 0;
    std::int64_t exp = 0;
    std::string username;
    std::int64_t customer_id = 0;
    std::int64_t company_id = 0;
};

struct V2TokenPayload {
    std::string user_id;
    std::int64_t exp = 0;
    std::string profile_id;
    std::string company_id;
};

}  // namespace
}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::V1TokenPayload);
KYREL_JSON_FIELDS(kyrel::V1TokenPayload, field("user_id", &V1TokenPayload::user_id),
                  field("exp", &V1TokenPayload::exp), field("username", &V1TokenPayload::username),
                  field("customer_id", &V1TokenPayload::customer_id),
                  field("company_id", &V1TokenPayload::company_id))

KYREL_JSON_RECORD(kyrel::V2TokenPayload);
KYREL_JSON_FIELDS(kyrel::V2TokenPayload, field("user_id", &V2TokenPayload::user_id),
                  field("exp", &V2TokenPayload::exp), field("profile_id", &V2TokenPayload::profile_id),
                  field("company_id", &V2TokenPayload::company_id))

namespace kyrel {

std::optional<Bytes> customerTokenPayload(std::string_view token) {
    if (token.empty()) return std::nullopt;
    if (token.find('.') == std::string_view::npos) {
        logLine("JWT Parser: Customer JWT token must be provided");
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    while (!token.empty()) {
        const auto dot = token.find('.');
        const auto piece = token.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        token.remove_prefix(dot + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    // JWS uses base64url without padding; either alphabet is accepted, padded or not.
    return base64DecodeAnyAlphabet(pieces[1]);
}

std::optional<CustomerTokenClaims> parseCustomerToken(std::string_view token,
                                                      std::optional<ApiVersions> apiVersion) {
    auto payload = customerTokenPayload(token);
    if (!payload) return std::nullopt;
    if (apiVersion == ApiVersions::v1) {
        auto v1 = json::decode<V1TokenPayload>(ByteView(*payload));
        if (!v1) return std::nullopt;
        return CustomerTokenClaims{std::to_string(v1->user_id), v1->exp, v1->username,
                                   std::to_string(v1->customer_id), std::to_string(v1->company_id)};
    }
    auto v2 = json::decode<V2TokenPayload>(ByteView(*payload));
    if (!v2) return std::nullopt;
    return CustomerTokenClaims{std::move(v2->user_id), v2->exp, std::nullopt, std::move(v2->profile_id),
                               std::move(v2->company_id)};
}

}  // namespace kyrel
