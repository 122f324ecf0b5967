#pragma once
// Decoding of the customer token (a JWT) that a host starts the SDK with: the payload's claims
// name the customer (profile) id and the company id that the REST paths need. Only the
// payload segment is decoded; the signature is the server's business.

#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"
#include "kyrel/model/StatusTypes.h"
#include "kyrel/model/ClientLoginModel.h"
#include "kyrel/model/CustomerResponseModel.h"

namespace kyrel {

/// The JSON bytes of a token's payload: the second non-empty dot-separated piece, decoded
/// as base64url or standard Base64 (padding added when missing). No value for an empty token,
/// a token without a second piece or a piece that is not Base64; a token without any "."
/// also logs "JWT Parser: Customer JWT token must be provided".
std::optional<Bytes> customerTokenPayload(std::string_view token);

/// The claims of a token, decoding the payload in the form of the session's API version:
/// v1 {"user_id": int, "exp": int, "username": text, "customer_id": int, "company_id": int},
/// v2 or no version {"user_id": text, "exp": int, "profile_id": text, "company_id": text}.
/// Every member is required with its JSON type; other members are ignored. No value when
/// the token or its payload does not decode.
std::optional<jwtTokenModel> parseCustomerToken(std::string_view token,
                                                std::optional<ApiVersions> apiVersion);

/// The minimal profile a token names: `id` = the customer id, `companyID` = the company id,
/// `token` = the whole token text, empty `rules` and `missingRules`, nothing else. No profile
/// when the token does not decode.
std::optional<CustomerResponseModel> customerFromToken(std::string_view token,
                                                       std::optional<ApiVersions> apiVersion);

}  // namespace kyrel
