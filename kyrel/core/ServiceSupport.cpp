#include "kyrel/core/ServiceSupport.h"

#include "kyrel/base/Log.h"

namespace kyrel {

NetworkError serverAddressError() {
    return NetworkError{ServiceErrorCode::serverAddress, "Server URL wrong"};
}

NetworkError idCardNumberError() {
    return NetworkError{ServiceErrorCode::idCardNumber, "Missing id card number"};
}

NetworkError missingCompanyIdError() {
    return NetworkError{ServiceErrorCode::missingCompanyId, "Missing company ID"};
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
