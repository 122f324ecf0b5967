#pragma once
// Table-driven checks of JSON records: a case names a record type by its codec and gives JSON text.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kyrel/base/Json.h"

namespace kyrel::testing {

/// Type-erased decode and encode of one record type.
struct RecordCodec {
    std::function<json::Result<std::string>(std::string_view)> roundTrip;  // decode, then encode
    std::function<std::optional<json::Error>(std::string_view)> decodeError;
};

template <class T>
RecordCodec codecOf() {
    return {[](std::string_view text) -> json::Result<std::string> {
                auto value = json::decode<T>(text);
                if (!value) return value.error();
                return json::encode(*value);
            },
            [](std::string_view text) -> std::optional<json::Error> {
                auto value = json::decode<T>(text);
                if (value) return std::nullopt;
                return value.error();
            }};
}

/// Decoding `json` and encoding the result gives `json` back, byte for byte (key set and order).
struct RoundTripCase {
    std::string name;
    RecordCodec codec;
    std::string json;
};

/// Decoding `json` fails as a whole, naming `path`.
struct FailureCase {
    std::string name;
    RecordCodec codec;
    std::string json;
    std::string path;
};

inline void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}
inline void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace kyrel::testing
