/*
 * Declares the JSON field tables for the bio login request and response, and builds the request
 * body. When every data entry holds only base64 alphabet characters, which need no JSON escaping,
 * the body is assembled by hand. The request is encoded without its data, the closing brace is
 * dropped, and each entry is encoded without data before its data string is appended verbatim. In
 * every other case json::encode encodes the whole request.
 */
#include "kyrel/model/BioLoginModel.h"

#include <array>
#include <string_view>

#include "kyrel/base/JsonCodec.h"

// In this table and in BioLoginModel's, "data" comes last; the hand-built body in
// encodeBioLoginBody relies on that to keep the member order json::encode would give.
KYREL_JSON_FIELDS(kyrel::BioData,                         //
                  json::field("type", &BioData::type),    //
                  json::field("data", &BioData::data))

KYREL_JSON_FIELDS(kyrel::BioLoginModel,                                                //
                  json::field("id", &BioLoginModel::id),                               //
                  json::field("source", &BioLoginModel::source),                       //
                  json::field("comparison_adapter", &BioLoginModel::comparison_adapter),  //
                  json::field("attempt_id", &BioLoginModel::attempt_id),               //
                  json::field("device_data", &BioLoginModel::deviceData),              //
                  json::field("location", &BioLoginModel::location),                   //
                  json::field("data", &BioLoginModel::data))

KYREL_JSON_FIELDS(kyrel::BioLoginResponseModel,  //
                  json::field("result", &kyrel::BioLoginResponseModel::result))

namespace kyrel {

namespace {

// An empty string passes, and '=' is accepted at any position, not only as padding.
bool isPlainBase64(const std::string& text) {
    static const auto table = [] {
        std::array<bool, 256> allowed{};
        for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
            allowed[c] = true;
        return allowed;
    }();
    bool ok = true;
    for (unsigned char c : text) ok &= table[c];  // no early exit: the loop stays branch-free
    return ok;
}

/// `text` ends with a JSON object: adds `"key":"value"` to it as its last member.
void appendMember(std::string& text, std::string_view key, const std::string& value) {
    // For example, {"type":"x"} becomes {"type":"x","data":"v"} and {} becomes {"data":"v"}; the
    // value is inserted without escaping.
    text.pop_back();  // '}'
    if (text.back() != '{') text += ',';
    text.append("\"").append(key).append("\":\"").append(value).append("\"}");
}

}  // namespace

json::Result<std::string> encodeBioLoginBody(const BioLoginModel& request) {
    // Without a data array, the generic encoder is used unchanged.
    if (!request.data) return json::encode(request);
    for (const auto& entry : *request.data)
        if (entry.data && !isPlainBase64(*entry.data)) return json::encode(request);
    // "data" is the last member in table order, and "data" the last one of each entry.
    const BioLoginModel head{request.id,         request.source,   request.comparison_adapter, request.attempt_id,
                             request.deviceData, request.location, std::nullopt};
    auto text = json::encode(head);
    if (!text) return text;
    // The capacity is only an estimate: 16 bytes for the array wrapper and 32 per entry beyond its
    // data. For example, a 40-byte head with one entry holding 100 bytes of data and one holding
    // none reserves 56 + 132 + 32 = 220.
    std::size_t size = text->size() + 16;
    for (const auto& entry : *request.data) size += (entry.data ? entry.data->size() : 0) + 32;
    std::string out;
    out.reserve(size);
    out += *text;
    out.pop_back();
    // After the head's '}' is dropped, a bare '{' means the head had no members and needs no
    // comma.
    out += out.back() == '{' ? "\"data\":[" : ",\"data\":[";
    for (std::size_t i = 0; i < request.data->size(); ++i) {
        const auto& entry = (*request.data)[i];
        // Each entry is encoded without its data, so appendMember can add the data as the entry's
        // last member.
        auto item = json::encode(BioData{entry.type, std::nullopt});
        if (!item) return item;
        if (i) out += ',';
        out += *item;
        if (entry.data) appendMember(out, "data", *entry.data);
    }
    out += "]}";
    return out;
}

}  // namespace kyrel
