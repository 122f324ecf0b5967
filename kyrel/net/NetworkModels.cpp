#include "kyrel/net/NetworkModels.h"

#include <nlohmann/json.hpp>

namespace kyrel {

namespace {
using ojson = nlohmann::ordered_json;

std::optional<ojson> parseObject(std::string_view text, std::string* error) {
    ojson j = ojson::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = "not valid JSON";
        return std::nullopt;
    }
    if (!j.is_object()) {
        if (error) *error = "expected a JSON object";
        return std::nullopt;
    }
    return j;
}
}  // namespace

std::string NetworkError::toJson() const {
    ojson j = ojson::object();
    if (error_code) j["error_code"] = *error_code;
    if (error_message) j["error_message"] = *error_message;
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<NetworkError> NetworkError::fromJson(std::string_view json, std::string* error) {
    auto j = parseObject(json, error);
    if (!j) return std::nullopt;
    NetworkError out;
    if (auto it = j->find("error_code"); it != j->end() && !it->is_null()) {
        if (!it->is_number_integer()) {
            if (error) *error = "error_code: expected an integer";
            return std::nullopt;
        }
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            if (error) *error = "error_code: out of range";
            return std::nullopt;
        }
        out.error_code = it->get<std::int64_t>();
    }
    if (auto it = j->find("error_message"); it != j->end() && !it->is_null()) {
        if (!it->is_string()) {
            if (error) *error = "error_message: expected a text";
            return std::nullopt;
        }
        out.error_message = it->get<std::string>();
    }
    return out;
}

std::string SocketData::toJson() const {
    ojson j = ojson::object();
    j["message"] = message;
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<SocketData> SocketData::fromJson(std::string_view json, std::string* error) {
    auto j = parseObject(json, error);
    if (!j) return std::nullopt;
    auto it = j->find("message");
    if (it == j->end() || it->is_null()) {
        if (error) *error = "message: required";
        return std::nullopt;
    }
    if (!it->is_string()) {
        if (error) *error = "message: expected a text";
        return std::nullopt;
    }
    return SocketData{it->get<std::string>()};
}

}  // namespace kyrel
