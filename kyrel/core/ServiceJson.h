#pragma once
// Lets the HTTP client encode and decode every record of the strict JSON codec: the client
// finds these two functions by argument-dependent lookup (see kyrel/net/JsonCodec.h).

#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"

namespace kyrel {

template <class T>
concept StrictJsonRecord = requires(json::Decoder& d, json::Encoder& e, T& m, const T& c) {
    json::Codec<T>::decode(d, m);
    json::Codec<T>::encode(e, c);
};

template <StrictJsonRecord T>
bool kyrelEncodeJson(const T& value, std::string& out, std::string& error) {
    auto encoded = json::encode(value);
    if (!encoded) {
        error = encoded.error().describe();
        return false;
    }
    out = std::move(encoded.value());
    return true;
}

template <StrictJsonRecord T>
bool kyrelDecodeJson(ByteView body, T& value, std::string& error) {
    auto decoded = json::decode<T>(body);
    if (!decoded) {
        error = decoded.error().describe();
        return false;
    }
    value = std::move(decoded.value());
    return true;
}

}  // namespace kyrel
