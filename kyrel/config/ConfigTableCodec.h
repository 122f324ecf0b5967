#pragma once
// Codec definitions driven by the field tables of ConfigFieldTables.h. Include only in .cpp
// files (pulls in the JSON library through JsonCodec.h).

#include "kyrel/base/JsonCodec.h"
#include "kyrel/config/AppConfigBounds.h"

// Per-row readers and writers for the table shapes X(kind, member, key),
// X(kind, member, key, init) and X(kind, member, publicKey, wireKey, init).
#define KYREL_CFG_READ_3(kind, member, key) &&d.readMember(key, value.member, false)
#define KYREL_CFG_WRITE_3(kind, member, key) &&e.writeMember(key, value.member)
#define KYREL_CFG_READ_4(kind, member, key, init) &&d.readMember(key, value.member, false)
#define KYREL_CFG_WRITE_4(kind, member, key, init) &&e.writeMember(key, value.member)
#define KYREL_CFG_READ_PUBLIC_5(kind, member, key, wireKey, init) &&d.readMember(key, value.member, false)
#define KYREL_CFG_WRITE_PUBLIC_5(kind, member, key, wireKey, init) &&e.writeMember(key, value.member)
#define KYREL_CFG_READ_WIRE_5(kind, member, key, wireKey, init) &&d.readMember(wireKey, value.member, false)
#define KYREL_CFG_WRITE_WIRE_5(kind, member, key, wireKey, init) &&e.writeMember(wireKey, value.member)

/// Defines the codec of T (declared with KYREL_JSON_RECORD) from a field table: every key
/// optional, decoded and written in table order, exactly as a KYREL_JSON_FIELDS table would.
#define KYREL_CFG_TABLE_CODEC(T, TABLE, READ, WRITE)                                \
    bool kyrel::json::Codec<T>::decode(::kyrel::json::Decoder& d, T& value) {       \
        if (!d.node().is_object()) return d.fail("expected an object");             \
        return true TABLE(READ);                                                    \
    }                                                                               \
    bool kyrel::json::Codec<T>::encode(::kyrel::json::Encoder& e, const T& value) { \
        e.node() = ::kyrel::json::Value::object();                                  \
        return true TABLE(WRITE);                                                   \
    }

/// Defines the codec of a configuration root T (members `generalconfigs` under "general_configs"
/// and `stepConfig` under "step_configs"): the document is held against AppConfigBounds before
/// any record is built.
#define KYREL_CFG_ROOT_CODEC(T)                                                     \
    bool kyrel::json::Codec<T>::decode(::kyrel::json::Decoder& d, T& value) {       \
        return ::kyrel::checkAppConfigBounds(d) &&                                  \
               d.readRecord(value, field("general_configs", &T::generalconfigs),    \
                            field("step_configs", &T::stepConfig));                 \
    }                                                                               \
    bool kyrel::json::Codec<T>::encode(::kyrel::json::Encoder& e, const T& value) { \
        return e.writeRecord(value, field("general_configs", &T::generalconfigs),   \
                             field("step_configs", &T::stepConfig));                \
    }
