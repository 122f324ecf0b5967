#pragma once
// How a record type plugs into the HTTP client.
//
// The client encodes a body model and decodes a reply record through
// BodyCoding<T>. By default that is the SDK's strict JSON codec: any record
// declared with KYREL_JSON_RECORD (or a std::vector of them) works as it is.
// A type with other needs specialises BodyCoding<T>.

#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"

namespace kyrel {

template <class T>
struct BodyCoding {
    static bool encode(const T& value, std::string& json, std::string& error) {
        auto result = json::encode(value);
        if (!result) {
            error = result.error().describe();
            return false;
        }
        json = std::move(result.value());
        return true;
    }
    static bool decode(ByteView body, T& value, std::string& error) {
        auto result = json::decode<T>(body);
        if (!result) {
            error = result.error().describe();
            return false;
        }
        value = std::move(result.value());
        return true;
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
struct BodyCoding<JsonText> {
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
