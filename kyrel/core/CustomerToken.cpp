#include "kyrel/core/CustomerToken.h"

#include <vector>

#include "kyrel/api/v1/ApiV1_ClientLoginRequestModel.h"
#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"
#include "kyrel/base/Base64.h"
#include "kyrel/base/Log.h"

namespace kyrel {

std::optional<Bytes> customerTokenPayload(std::string_view token) {
    if (token.empty()) return std::nullopt;
    // The host's token goes out in a header as it stands: a NUL would cut it short there, and
    // control or non-ASCII bytes would go out raw. The same rule as a token in a reply.
    if (tokenFault(token)) return std::nullopt;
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

std::optional<jwtTokenModel> parseCustomerToken(std::string_view token,
                                                std::optional<ApiVersions> apiVersion) {
    auto payload = customerTokenPayload(token);
    if (!payload) return std::nullopt;
    if (apiVersion == ApiVersions::v1) {
        auto v1 = ApiV1_jwtTokenModel::decode(*payload);
        if (!v1) return std::nullopt;
        return fromApiV1(*v1);
    }
    auto v2 = ApiV2_jwtTokenModel::decode(*payload);
    if (!v2) return std::nullopt;
    return fromApiV2(*v2);
}

std::optional<CustomerResponseModel> customerFromToken(std::string_view token,
                                                       std::optional<ApiVersions> apiVersion) {
    auto claims = parseCustomerToken(token, apiVersion);
    if (!claims) return std::nullopt;
    CustomerResponseModel profile;
    profile.id = std::move(claims->customer_id);
    profile.companyID = std::move(claims->company_id);
    profile.token = std::string(token);
    profile.rules.emplace();
    profile.missingRules.emplace();
    return profile;
}

}  // namespace kyrel
