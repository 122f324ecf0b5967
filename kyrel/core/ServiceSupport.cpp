#include "kyrel/core/ServiceSupport.h"

#include <memory>

#include "kyrel/base/Log.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/net/BodyCoding.h"
#include "kyrel/net/ServiceManager.h"

namespace kyrel {

// The bio-login body goes out through its own writer: the image is written straight in. This is
// the only file that sends a BioLoginModel, so no other translation unit sees the generic coding.
template <>
struct BodyCoding<BioLoginModel> {
    static bool encode(const BioLoginModel& value, std::string& json, std::string& error) {
        auto text = encodeBioLoginBody(value);
        if (!text) {
            error = text.error().describe();
            return false;
        }
        json = std::move(*text);
        return true;
    }
    static bool decode(ByteView, BioLoginModel&, std::string& error) {
        error = "a bio-login request is never decoded";
        return false;
    }
};

NetworkError serverAddressError() {
    return NetworkError{ServiceErrorCode::serverAddress, "Server URL wrong"};
}

NetworkError idCardNumberError() {
    return NetworkError{ServiceErrorCode::idCardNumber, "Missing id card number"};
}

NetworkError missingCompanyIdError() {
    return NetworkError{ServiceErrorCode::missingCompanyId, "Missing company ID"};
}

NetworkError insecureServerError() {
    return NetworkError{ServiceErrorCode::insecureServer, std::string(ErrorText::insecureServerAddress)};
}

CredentialServer credentialServer() {
    auto stored = ClientUtility::storedServerURL();
    if (!stored || stored->empty()) return {std::nullopt, serverAddressError()};
    if (!isTokenSafeServer(*stored)) return {std::nullopt, insecureServerError()};
    return {std::move(stored), {}};
}

void postBioLogin(const BioLoginModel& param, const std::string& server, const std::string& token,
                  std::function<void(std::optional<bool>, std::optional<KyrelErrors>)> result) {
    // The token is the customer's credential: it goes to no address where a listener on the path
    // could read it, and none where the appended path would land in a query.
    if (!isTokenSafeServer(server)) return result(false, errorList(insecureServerError()));
    APIRequest<BioLoginModel> request{
        server + "/api/login/?ln=" + percentEncoded(ClientUtility::shared().lang()), param,
        Headers{{APIConstants::RequestHeaders::authorizationKey, "Bearer " + token}}};
    ServiceManager::shared().requestPost<BioLoginResponseModel>(
        std::move(request), [result](BioLoginResponseModel response) { result(response.result, std::nullopt); },
        [result](NetworkError e) { result(false, errorList(e)); });
}

KyrelErrors errorList(const NetworkError& e) {
    return KyrelErrors{KyrelError(e.error_code, e.error_message)};
}

void logNetworkError(const NetworkError& e) {
    logLine(
        "NetworkError(error_code: " + (e.error_code ? std::to_string(*e.error_code) : std::string("nil")) +
        ", error_message: " + e.error_message.value_or("nil") + ")");
}

std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace kyrel
