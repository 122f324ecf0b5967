#include "kyrel/net/CredentialAddress.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace kyrel {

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

/// Whether `text` is `lower` with any of its letters in upper case.
bool isLowerCaseOf(std::string_view lower, std::string_view text) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char t, char l) { return std::tolower(static_cast<unsigned char>(t)) == l; });
}

}  // namespace

bool hasScheme(std::string_view address, std::string_view scheme) {
    return address.size() > scheme.size() + 2 && address.substr(scheme.size(), 3) == "://" &&
           isLowerCaseOf(scheme, address.substr(0, scheme.size()));
}

bool isLoopbackHost(const std::string& host) {
    // Host names are case-insensitive like schemes (RFC 3986, 3.2.2); curl hands them on as given.
    if (isLowerCaseOf("localhost", host) || host == "[::1]" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool isTokenSafeServer(const std::string& server) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, server.c_str(), 0) != CURLUE_OK) return false;
    // curl fills in a scheme only when asked to guess one, so a relative address fails above.
    if (urlPart(url.get(), CURLUPART_USER) || urlPart(url.get(), CURLUPART_PASSWORD) ||
        urlPart(url.get(), CURLUPART_QUERY) || urlPart(url.get(), CURLUPART_FRAGMENT) ||
        server.find_first_of("?#") != std::string::npos)
        return false;
    // curl hands the scheme on in lower case, whatever case the address wrote it in.
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
    const auto host = urlPart(url.get(), CURLUPART_HOST).value_or("");
    if (host.empty()) return false;
    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(host);
}

}  // namespace kyrel
