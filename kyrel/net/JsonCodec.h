#pragma once
// How a record type plugs into the HTTP client.
//
// The client encodes a body model and decodes a reply record through
// JsonCodec<T>. The primary template calls two functions found by argument-
// dependent lookup next to the record type:
//     bool kyrelEncodeJson(const T& value, std::string& json, std::string& error);
//     bool kyrelDecodeJson(ByteView body, T& value, std::string& error);
// A record type can provide those or specialise JsonCodec<T> directly.

#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel {

template <class T>
struct JsonCodec {
    static bool encode(const T& value, std::string& json, std::string& error) {
        return kyrelEncodeJson(value, json, error);
    }
    static bool decode(ByteView body, T& value, std::string& error) {
        return kyrelDecodeJson(body, value, error);
    }
};

/// Stands for "no body model" in a request's body type.
struct NoBody {};

/// A JSON text taken and given as it is. Decoding accepts any single JSON
/// value and refuses an empty or malformed body.
struct JsonText {
    std::string text;
};

/// Strict check that body is one JSON value (RFC 8259); error names the problem.
bool isJsonText(ByteView body, std::string& error);

template <>
struct JsonCodec<JsonText> {
    static bool encode(const JsonText& value, std::string& json, std::string& error) {
        if (!isJsonText(asBytes(value.text), error)) return false;
        json = value.text;
        return true;
    }
    static bool decode(ByteView body, JsonText& value, std::string& error) {
        if (!isJsonText(body, error)) return false;
        value.text = toString(body);
        return true;
    }
};

}  // namespace kyrel
