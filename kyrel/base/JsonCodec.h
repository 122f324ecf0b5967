#pragma once
// The machinery behind Json.h: field tables and the Decoder/Encoder that walk them.
// Include this only in .cpp files that define a record's codec (it pulls in nlohmann-json).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kyrel/base/Json.h"

namespace kyrel::json {

using Value = nlohmann::ordered_json;

/// One entry of a record's field table: the JSON key, the member, whether it must be present and
/// its bound (0: none of its own): for a text its longest length in bytes, for a list its most
/// elements.
template <class T, class M>
struct Field {
    const char* key;
    M T::*member;
    bool required;
    std::size_t maxSize = 0;
};

template <class>
inline constexpr bool isOptional = false;
template <class U>
inline constexpr bool isOptional<std::optional<U>> = true;

/// A member under `key`: required unless the member is a std::optional.
template <class T, class M>
constexpr Field<T, M> field(const char* key, M T::*member) {
    return {key, member, !isOptional<M>};
}

/// A non-optional member that may be absent (or null) in the JSON: it then keeps its default value.
/// It is always written when encoding.
template <class T, class M>
constexpr Field<T, M> optional(const char* key, M T::*member) {
    return {key, member, false};
}

/// A text member of at most `maxSize` bytes, or a list member of at most `maxSize` elements
/// (required unless a std::optional): a longer one fails the record before anything of it is
/// copied. For what a peer sends that the SDK keeps, sends back or turns into records.
template <class T, class M>
constexpr Field<T, M> bounded(const char* key, M T::*member, std::size_t maxSize) {
    return {key, member, !isOptional<M>, maxSize};
}

/// Raw-value enums: an enum E takes part when ADL finds `rawValue(E)` (returning text or an integer)
/// and `bool fromRawValue(raw, E&)` (false for a raw value that names no case).
template <class E>
concept RawEnum = std::is_enum_v<E> && requires(E e) {
    rawValue(e);
};

template <class M>
concept HasCodec = requires(Decoder& d, Encoder& e, M& m, const M& c) {
    Codec<M>::decode(d, m);
    Codec<M>::encode(e, c);
};

/// One step of a key path: a member key or an array index.
struct PathSegment {
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;
};

std::string formatPath(const std::vector<PathSegment>& segments);

/// Shared by Decoder and Encoder: the path to the current value and the first error met.
class PathTracker {
  public:
    /// Records the error at the current path; always returns false so callers can `return fail(...)`.
    bool fail(std::string message) {
        if (!error_) error_ = Error{std::move(message), formatPath(path_)};
        return false;
    }
    /// Records the error at member `key` of the current value (for checks that span a record).
    bool failMember(std::string_view key, std::string message) {
        path_.push_back(PathSegment{key});
        fail(std::move(message));
        path_.pop_back();
        return false;
    }
    const std::optional<Error>& error() const { return error_; }

  protected:
    std::vector<PathSegment> path_;
    std::optional<Error> error_;
};

class Decoder : public PathTracker {
  public:
    explicit Decoder(const Value& root) : node_(&root) {}
    /// A decoder that may take the texts out of `root` instead of copying them: for a tree
    /// parsed only to be decoded, through codecs that read each value once (as field tables
    /// do). The tree is left with emptied texts.
    Decoder(Value& root, TextHandling texts) : node_(&root), moveTexts_(texts == TextHandling::move) {}

    /// The JSON value being decoded.
    const Value& node() const { return *node_; }

    /// Decodes the current value into `out`.
    template <class M>
    bool read(M& out);

    /// Decodes the member `key` of the current object (which the caller has checked is an object).
    /// Absent or null: fails when `required`, else leaves `out` as it is (a std::optional is reset).
    template <class M>
    bool readMember(const char* key, M& out, bool required) {
        return readFound(findMember(key), key, out, required);
    }

    /// readMember() for the member `key` found already (`member`, or null when absent).
    template <class M>
    bool readFound(const Value* member, const char* key, M& out, bool required) {
        if (member == nullptr || member->is_null()) {
            if constexpr (isOptional<M>) out.reset();
            if (!required) return true;
            path_.push_back({key});
            bool result = fail("required member is missing");
            path_.pop_back();
            return result;
        }
        return child(*member, PathSegment{key}, out);
    }

    /// The member `key` of the current object, or null. Wide records look up every row of
    /// their table in objects that hold a few of them: the length is compared before the text.
    /// A table of r rows thus costs r scans of the object, linear in it for any table.
    const Value* findMember(std::string_view key) const {
        if (!node_->is_object()) return nullptr;
        for (const auto& [name, value] : node_->get_ref<const Value::object_t&>())
            if (name.size() == key.size() && name.compare(key) == 0) return &value;
        return nullptr;
    }

    /// Decodes an object through a field table.
    template <class T, class... M>
    bool readRecord(T& out, const Field<T, M>&... fields) {
        if (!node_->is_object()) return fail("expected an object");
        return (readField(out, fields) && ...);
    }

    /// Decodes one row of a field table into `out`.
    template <class T, class M>
    bool readField(T& out, const Field<T, M>& entry) {
        const Value* member = findMember(entry.key);
        if (entry.maxSize != 0 && member != nullptr) {
            if (member->is_string() && member->get_ref<const std::string&>().size() > entry.maxSize)
                return failMember(entry.key, "text longer than " + std::to_string(entry.maxSize) + " bytes");
            if (member->is_array() && member->size() > entry.maxSize)
                return failMember(entry.key,
                                  "list of more than " + std::to_string(entry.maxSize) + " elements");
        }
        return readFound(member, entry.key, out.*(entry.member), entry.required);
    }

    /// Decodes `value` (a member or an element of the current value) at `segment`.
    template <class M>
    bool child(const Value& value, PathSegment segment, M& out) {
        const Value* saved = node_;
        node_ = &value;
        path_.push_back(segment);
        bool result = read(out);
        path_.pop_back();
        node_ = saved;
        return result;
    }

    /// Runs `fn(*this, target)` with `value` at `segment` as the current value.
    bool visit(const Value& value, PathSegment segment, bool (*fn)(Decoder&, void*), void* target) {
        const Value* saved = node_;
        node_ = &value;
        path_.push_back(segment);
        bool result = fn(*this, target);
        path_.pop_back();
        node_ = saved;
        return result;
    }

  private:
    const Value* node_;
    bool moveTexts_ = false;
};

class Encoder : public PathTracker {
  public:
    explicit Encoder(Value& root) : node_(&root) {}

    /// The JSON value being built.
    Value& node() { return *node_; }

    /// Encodes `in` into the current value.
    template <class M>
    bool write(const M& in);

    /// Adds member `key` to the current object; an empty std::optional is left out.
    template <class M>
    bool writeMember(const char* key, const M& in) {
        if constexpr (isOptional<M>) {
            if (!in) return true;
        }
        Value& slot = (*node_)[key];
        return child(slot, PathSegment{key}, in);
    }

    /// Encodes an object through a field table, in table order.
    template <class T, class... M>
    bool writeRecord(const T& in, const Field<T, M>&... fields) {
        *node_ = Value::object();
        return (writeMember(fields.key, in.*(fields.member)) && ...);
    }

    template <class M>
    bool child(Value& slot, PathSegment segment, const M& in) {
        Value* saved = node_;
        node_ = &slot;
        path_.push_back(segment);
        bool result = write(in);
        path_.pop_back();
        node_ = saved;
        return result;
    }

    /// Runs `fn()` with `slot` at `segment` as the current value.
    template <class F>
    bool visit(Value& slot, PathSegment segment, F&& fn) {
        Value* saved = node_;
        node_ = &slot;
        path_.push_back(segment);
        bool result = fn();
        path_.pop_back();
        node_ = saved;
        return result;
    }

  private:
    Value* node_;
};

namespace detail {

template <class>
inline constexpr bool isVector = false;
template <class U, class A>
inline constexpr bool isVector<std::vector<U, A>> = true;

template <class>
inline constexpr bool isStringMap = false;
template <class U, class C, class A>
inline constexpr bool isStringMap<std::map<std::string, U, C, A>> = true;

template <class>
inline constexpr bool dependentFalse = false;

bool checkUtf8(PathTracker& tracker, const std::string& text);
bool readRaw(Decoder& d, Raw& out);
bool writeRaw(Encoder& e, const Raw& in);

// Integer from JSON: only integer tokens, never above 2^63-1, and within M's range.
template <class M>
bool readInteger(Decoder& d, M& out) {
    const Value& v = d.node();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || !std::in_range<M>(u))
            return d.fail("integer out of range");
        out = static_cast<M>(u);
        return true;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (!std::in_range<M>(i)) return d.fail("integer out of range");
        out = static_cast<M>(i);
        return true;
    }
    return d.fail("expected an integer");
}

}  // namespace detail

template <class M>
bool Decoder::read(M& out) {
    const Value& v = *node_;
    if constexpr (std::is_same_v<M, std::string>) {
        if (!v.is_string()) return fail("expected a string");
        if (moveTexts_) {
            // The tree belongs to this decode (see the constructor): its node is not const.
            out = std::move(const_cast<Value&>(v).get_ref<std::string&>());
        } else {
            out = v.get_ref<const std::string&>();
        }
        return true;
    } else if constexpr (std::is_same_v<M, bool>) {
        if (!v.is_boolean()) return fail("expected a boolean");
        out = v.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<M>) {
        return detail::readInteger(*this, out);
    } else if constexpr (std::is_floating_point_v<M>) {
        if (!v.is_number()) return fail("expected a number");
        double d = v.get<double>();
        if (!std::isfinite(d) ||
            (std::is_same_v<M, float> && std::abs(d) > std::numeric_limits<float>::max()))
            return fail("number out of range");
        out = static_cast<M>(d);
        return true;
    } else if constexpr (isOptional<M>) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // Decoded in place: on failure the whole decode fails and `out` is thrown away.
        out.emplace();
        return read(*out);
    } else if constexpr (detail::isVector<M>) {
        if (!v.is_array()) return fail("expected an array");
        out.clear();
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!child(v[i], PathSegment{{}, i, true}, out.emplace_back())) return false;
        }
        return true;
    } else if constexpr (detail::isStringMap<M>) {
        if (!v.is_object()) return fail("expected an object");
        M result;
        for (auto it = v.begin(); it != v.end(); ++it) {
            typename M::mapped_type element{};
            if (!child(it.value(), PathSegment{it.key()}, element)) return false;
            result.insert_or_assign(it.key(), std::move(element));
        }
        out = std::move(result);
        return true;
    } else if constexpr (std::is_same_v<M, Raw>) {
        return detail::readRaw(*this, out);
    } else if constexpr (RawEnum<M>) {
        using RawType = std::decay_t<decltype(rawValue(std::declval<M>()))>;
        if constexpr (std::is_integral_v<RawType>) {
            RawType raw{};
            if (!detail::readInteger(*this, raw)) return false;
            if (!fromRawValue(raw, out)) return fail("unknown value");
        } else {
            if (!v.is_string()) return fail("expected a string");
            if (!fromRawValue(std::string_view(v.get_ref<const std::string&>()), out))
                return fail("unknown value");
        }
        return true;
    } else if constexpr (HasCodec<M>) {
        return Codec<M>::decode(*this, out);
    } else {
        static_assert(detail::dependentFalse<M>, "no JSON codec for this member type");
    }
}

template <class M>
bool Encoder::write(const M& in) {
    Value& v = *node_;
    if constexpr (std::is_same_v<M, std::string>) {
        if (!detail::checkUtf8(*this, in)) return false;
        v = in;
        return true;
    } else if constexpr (std::is_same_v<M, bool>) {
        v = in;
        return true;
    } else if constexpr (std::is_integral_v<M>) {
        if (!std::in_range<std::int64_t>(in)) return fail("integer out of range");
        v = static_cast<std::int64_t>(in);
        return true;
    } else if constexpr (std::is_floating_point_v<M>) {
        if (!std::isfinite(in)) return fail("number is not finite");
        v = static_cast<double>(in);
        return true;
    } else if constexpr (isOptional<M>) {
        // Reached only for optionals inside containers; members skip an empty optional.
        if (!in) {
            v = nullptr;
            return true;
        }
        return write(*in);
    } else if constexpr (detail::isVector<M>) {
        v = Value::array();
        for (std::size_t i = 0; i < in.size(); ++i) {
            v.push_back(Value());
            if (!child(v.back(), PathSegment{{}, i, true}, in[i])) return false;
        }
        return true;
    } else if constexpr (detail::isStringMap<M>) {
        v = Value::object();
        // The map's keys are unique: each is appended, never looked up among the earlier ones
        // (a lookup in the ordered object is a scan, n^2/2 comparisons for the whole map).
        auto& members = v.get_ref<Value::object_t&>();
        members.reserve(in.size());
        for (const auto& [key, element] : in) {
            if (!detail::checkUtf8(*this, key)) return false;
            if (!child(members.emplace_back(key, Value()).second, PathSegment{key}, element)) return false;
        }
        return true;
    } else if constexpr (std::is_same_v<M, Raw>) {
        return detail::writeRaw(*this, in);
    } else if constexpr (RawEnum<M>) {
        auto raw = rawValue(in);
        if constexpr (std::is_integral_v<std::decay_t<decltype(raw)>>) {
            v = static_cast<std::int64_t>(raw);
        } else {
            v = std::string(raw);
        }
        return true;
    } else if constexpr (HasCodec<M>) {
        return Codec<M>::encode(*this, in);
    } else {
        static_assert(detail::dependentFalse<M>, "no JSON codec for this member type");
    }
}

/// Parses JSON text strictly (RFC 8259, UTF-8, bounded nesting), in time proportional to the
/// text however many members an object has; members keep their order. A key given twice keeps
/// the place of its first member and the value of its last. Never throws.
Result<Value> parse(std::string_view text);

namespace detail {
/// json::parse() with `maxValues` in place of kMaxValues (tests reach a bound of a few values).
Result<Value> parse(std::string_view text, std::size_t maxValues);
}  // namespace detail

/// Compact text of a value (strings must already be UTF-8). Never throws.
Result<std::string> dump(const Value& value);

/// Decodes a record from a document that json::parse() gave already, so a reader that tries
/// several record types (a push frame by its "type", a fuzz target) parses the text once.
template <class T>
Result<T> decodeParsed(const Value& root) {
    T value{};
    Decoder decoder(root);
    if (!Codec<T>::decode(decoder, value)) return decoder.error().value_or(Error{"decoding failed", ""});
    return value;
}

}  // namespace kyrel::json

/// Defines the codec of a record declared with KYREL_JSON_RECORD from its field table.
/// Use at namespace scope in the record's .cpp; names inside resolve as in namespace kyrel::json.
#define KYREL_JSON_FIELDS(T, ...)                                                   \
    bool kyrel::json::Codec<T>::decode(::kyrel::json::Decoder& d, T& value) {       \
        return d.readRecord(value, __VA_ARGS__);                                    \
    }                                                                               \
    bool kyrel::json::Codec<T>::encode(::kyrel::json::Encoder& e, const T& value) { \
        return e.writeRecord(value, __VA_ARGS__);                                   \
    }
