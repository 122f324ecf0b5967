#include "kyrel/core/ServiceSupport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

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
    return NetworkError{ServiceErrorCode::insecureServer, "Server URL must be an https address"};
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

/// The URL part, or none when it is absent.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    CurlText value;
    if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || !value.text) return std::nullopt;
    return std::string(value.text);
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool isTokenSafeServer(const std::string& server) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, server.c_str(), 0) != CURLUE_OK) return false;
    // curl fills in a scheme only when asked to guess one, so a relative address fails above.
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
        urlPart(url.get(), CURLUPART_QUERY) || urlPart(url.get(), CURLUPART_FRAGMENT) ||
        server.find_first_of("?#") != std::string::npos)
        return false;
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
    const auto host = urlPart(url.get(), CURLUPART_HOST).value_or("");
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(host);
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
