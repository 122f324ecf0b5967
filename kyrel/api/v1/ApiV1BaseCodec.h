#pragma once
// Codec of a v1 wire record that is a version-neutral record under its own name (it derives
// from it and adds no member) but writes its keys in an order of its own. Include only in .cpp
// files (pulls in the JSON library through JsonCodec.h).

#include "kyrel/base/JsonCodec.h"

/// Defines the codec of T (declared with KYREL_JSON_RECORD, derived from Base) from a field table
/// over Base's members, in T's key order. Use at namespace scope in the record's .cpp.
#define KYREL_JSON_FIELDS_OVER_BASE(T, Base, ...)                                    \
    bool kyrel::json::Codec<T>::decode(::kyrel::json::Decoder& d, T& value) {        \
        Base& base = value;                                                          \
        return d.readRecord(base, __VA_ARGS__);                                      \
    }                                                                                \
    bool kyrel::json::Codec<T>::encode(::kyrel::json::Encoder& e, const T& value) {  \
        const Base& base = value;                                                    \
        return e.writeRecord(base, __VA_ARGS__);                                     \
    }
