/*
 * Gives NetworkError and SocketData their JSON form. The field lists bind each JSON key to a
 * member, and each type's toJson and fromJson go through one shared pair of helpers over
 * json::encode and json::decode.
 */
#include "kyrel/net/NetworkModels.h"

#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::NetworkError,                                                 //
                  kyrel::json::field("error_code", &kyrel::NetworkError::error_code),  //
                  kyrel::json::field("error_message", &kyrel::NetworkError::error_message))

KYREL_JSON_FIELDS(kyrel::SocketData,  //
                  kyrel::json::field("message", &kyrel::SocketData::message))

namespace kyrel {

namespace {
template <class T>
std::optional<T> decodeOrReport(std::string_view text, std::string* error) {
    auto result = json::decode<T>(text);
    if (!result) {
        // A failed decode yields nullopt. The reason text is written only when the caller passed
        // an error string, so callers that omit it see only the empty optional.
        if (error) *error = result.error().describe();
        return std::nullopt;
    }
    return std::move(result.value());
}

template <class T>
std::string encodeOrEmptyObject(const T& value) {
    auto result = json::encode(value);
    // If encoding fails, the caller still gets parseable JSON, "{}", rather than an empty string.
    return result ? std::move(result.value()) : std::string("{}");
}
}  // namespace

std::string NetworkError::toJson() const {
    return encodeOrEmptyObject(*this);
}

std::optional<NetworkError> NetworkError::fromJson(std::string_view json, std::string* error) {
    return decodeOrReport<NetworkError>(json, error);
}

std::string SocketData::toJson() const {
    return encodeOrEmptyObject(*this);
}

std::optional<SocketData> SocketData::fromJson(std::string_view json, std::string* error) {
    return decodeOrReport<SocketData>(json, error);
}

}  // namespace kyrel
