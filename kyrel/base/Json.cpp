#include "kyrel/base/Json.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/base/JsonKeyHash.h"
#include "kyrel/base/Utf8.h"

namespace kyrel::json {

namespace {

// Deeper documents are refused before parsing: the records of this SDK are a few levels deep, and
// serialising a deep Raw subtree recurses once per level.
constexpr std::size_t kMaxDepth = 256;

bool nestingWithinLimit(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The hash of a member's key for the index of a large object: SipHash-1-3 (SipHash with one
// compression round per 8-byte block and three finalisation rounds) under a key drawn at random
// once per process. The keys come from a server: with a hash anyone can compute (std::hash is a
// fixed-seed Murmur-style hash whose steps can be undone), it can send keys that all share one
// place in the index, and each new key then probes all earlier ones, n^2/2 comparisons again.
// A Murmur-style hash with a random seed would not help: its collisions hold for every seed.
// Under a secret key a server cannot tell which of its keys collide. A forked child keeps its
// parent's key, which is as secret to a server in both.
class KeyHash {
  public:
    struct Key {
        std::uint64_t k0;
        std::uint64_t k1;
    };

    std::uint64_t operator()(std::string_view text) const { return hash(processKey(), text); }

    static std::uint64_t hash(const Key& key, std::string_view text) {
        std::uint64_t v[4] = {key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                              key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
        const char* p = text.data();
        for (std::size_t blocks = text.size() / 8; blocks > 0; --blocks, p += 8) compress(v, load(p));
        // The last block holds the bytes left over and, in its top byte, the length modulo 256.
        std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
        for (std::size_t i = 0; i < text.size() % 8; ++i)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        compress(v, last);
        v[2] ^= 0xff;
        for (int i = 0; i < 3; ++i) round(v);
        return v[0] ^ v[1] ^ v[2] ^ v[3];
    }

    // Drawn at the first large object, not at start-up nor for small objects, which never hash.
    static const Key& processKey() {
        static const Key key = [] {
            const Bytes random = crypto::randomBytes(2 * sizeof(std::uint64_t));
            Key k{};
            std::memcpy(&k.k0, random.data(), sizeof k.k0);
            std::memcpy(&k.k1, random.data() + sizeof k.k0, sizeof k.k1);
            return k;
        }();
        return key;
    }

  private:
    static std::uint64_t load(const char* p) {  // little-endian, as the algorithm reads blocks
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        return word;
    }

    static void round(std::uint64_t (&v)[4]) {
        v[0] += v[1];
        v[1] = std::rotl(v[1], 13);
        v[1] ^= v[0];
        v[0] = std::rotl(v[0], 32);
        v[2] += v[3];
        v[3] = std::rotl(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = std::rotl(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = std::rotl(v[1], 17);
        v[1] ^= v[2];
        v[2] = std::rotl(v[2], 32);
    }

    static void compress(std::uint64_t (&v)[4], std::uint64_t block) {
        v[3] ^= block;
        round(v);
        v[0] ^= block;
    }
};

// The members of an object under construction, found by key in constant time: the ordered
// object type of the JSON library looks a new key up among all earlier ones, which makes a
// reply of n members cost n^2/2 comparisons. Small objects, nearly all of them, are scanned;
// past kScanned members the positions go into an open-addressing table.
//
// In a large object the table outgrows the caches and each lookup would wait on memory, so a
// key is looked up one member late: slot() appends the member at once and only fetches the
// key's place in the table ahead, and the lookup happens at the next key or at the object's
// end, once the value is parsed. A key found there was given before: its value moves into the
// earlier member and the appended one goes.
class ObjectBuilder {
  public:
    explicit ObjectBuilder(Value::object_t& members) : members_(&members) {}

    /// The value of member `key`; a new member is appended as null. In a small object a key given
    /// twice gives the earlier member, whose value the parse then replaces, as the library's own
    /// parser does; in a large one finish() or the next key merges the two.
    Value& slot(std::string& key) {
        Value::object_t& members = *members_;
        if (table_.empty()) {
            for (auto& [name, value] : members)
                if (name == key) return value;
            Value& added = members.emplace_back(std::move(key), nullptr).second;
            if (members.size() > kScanned) rebuild(kFirstTable);
            return added;
        }
        resolvePending();
        pendingHash_ = static_cast<std::uint32_t>(hash_(key));
        __builtin_prefetch(&table_[pendingHash_ & mask_]);
        pending_ = true;
        return members.emplace_back(std::move(key), nullptr).second;
    }

    /// Ends the object: its last member is looked up too.
    void finish() { resolvePending(); }

  private:
    static constexpr std::size_t kScanned = 16;
    static constexpr std::size_t kFirstTable = 64;
    static_assert(2 * (kScanned + 1) <= kFirstTable && (kFirstTable & (kFirstTable - 1)) == 0);

    struct Entry {
        std::uint32_t position;  // 1-based index into the members; 0: free
        std::uint32_t hash;
    };

    // Looks the last member up among the earlier ones: a new key takes its place in the table,
    // a key given before takes the member's value into the earlier member and drops it.
    void resolvePending() {
        if (!pending_) return;
        pending_ = false;
        Value::object_t& members = *members_;
        const std::string& key = members.back().first;
        for (std::size_t i = pendingHash_ & mask_;; i = (i + 1) & mask_) {
            Entry& entry = table_[i];
            if (entry.position == 0) {
                entry = {static_cast<std::uint32_t>(members.size()), pendingHash_};
                if (members.size() * 2 > table_.size()) rebuild(table_.size() * 2);
                return;
            }
            auto earlier = members.begin() + (entry.position - 1);  // the object's [] takes keys
            if (entry.hash == pendingHash_ && earlier->first == key) {
                earlier->second = std::move(members.back().second);
                members.pop_back();
                return;
            }
        }
    }

    void rebuild(std::size_t size) {
        std::vector<Entry> old = std::move(table_);
        table_.assign(size, Entry{0, 0});
        mask_ = size - 1;
        if (old.empty()) {
            std::uint32_t position = 0;
            for (const auto& member : *members_)
                place({++position, static_cast<std::uint32_t>(hash_(member.first))});
        } else {
            for (const Entry& entry : old)
                if (entry.position != 0) place(entry);
        }
    }

    void place(Entry entry) {
        std::size_t i = entry.hash & mask_;
        while (table_[i].position != 0) i = (i + 1) & mask_;
        table_[i] = entry;
    }

    Value::object_t* members_;
    KeyHash hash_;
    std::vector<Entry> table_;  // a power of two in size, at most half full
    std::size_t mask_ = 0;
    bool pending_ = false;  // the last member is not looked up yet
    std::uint32_t pendingHash_ = 0;
};

// Builds the tree for the library's event parser, as its own tree builder does except that
// members are found through ObjectBuilder, and stops the parse at the maxValues + 1st value.
class TreeBuilder {
  public:
    TreeBuilder(Value& root, std::size_t maxValues) : root_(root), maxValues_(maxValues) {}

    bool tooManyValues() const { return values_ > maxValues_; }

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(Value::number_integer_t v) { return add(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return add(v); }
    bool number_float(Value::number_float_t v, const std::string&) { return add(v); }
    bool string(std::string& v) { return add(std::move(v)); }
    bool binary(Value::binary_t&) { return false; }  // never produced by JSON text

    bool start_object(std::size_t) {
        if (!counted()) return false;
        Value* node = place(Value::value_t::object);
        stack_.push_back({node, ObjectBuilder(node->get_ref<Value::object_t&>())});
        return true;
    }
    bool key(std::string& name) {
        member_ = &stack_.back().members->slot(name);
        return true;
    }
    bool end_object() {
        stack_.back().members->finish();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!counted()) return false;
        stack_.push_back({place(Value::value_t::array), std::nullopt});
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    struct Open {
        Value* node;
        std::optional<ObjectBuilder> members;  // for an object
    };

    bool counted() { return ++values_ <= maxValues_; }

    template <class V>
    bool add(V&& v) {
        if (!counted()) return false;
        place(std::forward<V>(v));
        return true;
    }

    template <class V>
    Value* place(V&& v) {
        if (stack_.empty()) {
            root_ = Value(std::forward<V>(v));
            return &root_;
        }
        Open& open = stack_.back();
        if (!open.members) {
            auto& elements = open.node->get_ref<Value::array_t&>();
            elements.emplace_back(std::forward<V>(v));
            return &elements.back();
        }
        *member_ = Value(std::forward<V>(v));
        return member_;
    }

    Value& root_;
    std::vector<Open> stack_;
    Value* member_ = nullptr;
    const std::size_t maxValues_;
    std::size_t values_ = 0;
};

}  // namespace

std::uint64_t detail::memberKeyHash(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
    return KeyHash::hash({k0, k1}, text);
}

detail::MemberIndexKey detail::memberIndexKey() {
    const KeyHash::Key& key = KeyHash::processKey();
    return {key.k0, key.k1};
}

std::uint64_t detail::memberIndexHash(std::string_view text) {
    return KeyHash()(text);
}

std::string Error::describe() const {
    return path.empty() ? message : path + ": " + message;
}

std::string formatPath(const std::vector<PathSegment>& segments) {
    std::string out;
    for (const auto& s : segments) {
        if (s.isIndex) {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

Result<Value> parse(std::string_view text) {
    return detail::parse(text, kMaxValues);
}

Result<Value> detail::parse(std::string_view text, std::size_t maxValues) {
    if (!nestingWithinLimit(text)) return Error{"JSON nested too deeply", ""};
    // Member positions are kept in 32 bits; a member takes at least four bytes of text.
    if (text.size() / 4 >= std::numeric_limits<std::uint32_t>::max()) return Error{"JSON text too long", ""};
    try {
        Value value;
        TreeBuilder builder(value, maxValues);
        if (!Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false)) {
            if (builder.tooManyValues())
                return Error{"JSON holds more than " + std::to_string(maxValues) + " values", ""};
            return Error{"invalid JSON text", ""};
        }
        return value;
    } catch (const std::exception&) {
        return Error{"invalid JSON text", ""};
    }
}

Result<std::string> dump(const Value& value) {
    try {
        return value.dump(-1, ' ', false, Value::error_handler_t::strict);
    } catch (const std::exception&) {
        return Error{"text is not valid UTF-8", ""};
    }
}

namespace detail {

std::optional<Error> decodeText(std::string_view text, DecodeFn fn, void* target, TextHandling texts) {
    auto root = json::parse(text);
    if (!root) return root.error();
    Decoder decoder(*root, texts);
    if (!fn(decoder, target)) return decoder.error().value_or(Error{"decoding failed", ""});
    return std::nullopt;
}

Result<std::string> encodeText(EncodeFn fn, const void* source) {
    Value root;
    Encoder encoder(root);
    if (!fn(encoder, source)) return encoder.error().value_or(Error{"encoding failed", ""});
    return dump(root);
}

bool decodeArray(Decoder& d, void* container, void* (*append)(void*), DecodeFn element) {
    const Value& v = d.node();
    if (!v.is_array()) return d.fail("expected an array");
    if (v.size() > kMaxListLength)
        return d.fail("list of more than " + std::to_string(kMaxListLength) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i) {
        void* target = append(container);
        if (!d.visit(v[i], PathSegment{{}, i, true}, element, target)) return false;
    }
    return true;
}

bool encodeArray(Encoder& e, const void* container, std::size_t count,
                 bool (*element)(Encoder&, const void*, std::size_t)) {
    e.node() = Value::array();
    for (std::size_t i = 0; i < count; ++i) {
        e.node().push_back(Value());
        if (!e.visit(e.node().back(), PathSegment{{}, i, true}, [&] { return element(e, container, i); }))
            return false;
    }
    return true;
}

bool checkUtf8(PathTracker& tracker, const std::string& text) {
    if (isValidUtf8(text)) return true;
    return tracker.fail("text is not valid UTF-8");
}

bool readRaw(Decoder& d, Raw& out) {
    auto text = dump(d.node());
    if (!text) return d.fail(text.error().message);
    out.text = std::move(*text);
    return true;
}

bool writeRaw(Encoder& e, const Raw& in) {
    auto value = json::parse(in.text);
    if (!value) return e.fail("raw member is not JSON");
    e.node() = std::move(*value);
    return true;
}

}  // namespace detail

}  // namespace kyrel::json
