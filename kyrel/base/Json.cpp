#include "kyrel/base/Json.h"

#include "kyrel/base/JsonCodec.h"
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

}  // namespace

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
    if (!nestingWithinLimit(text)) return Error{"JSON nested too deeply", ""};
    try {
        Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                                   /*ignore_comments=*/false);
        if (value.is_discarded()) return Error{"invalid JSON text", ""};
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
    auto root = parse(text);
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
    auto value = parse(in.text);
    if (!value) return e.fail("raw member is not JSON");
    e.node() = std::move(*value);
    return true;
}

}  // namespace detail

}  // namespace kyrel::json
