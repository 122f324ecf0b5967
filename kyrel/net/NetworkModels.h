#pragma once
// Values in which the HTTP client takes requests and hands back outcomes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"

namespace kyrel {

/// Header or query dictionary: name to value.
using Headers = std::map<std::string, std::string>;

/// The failure every service and the facade hand on to the host.
struct NetworkError {
    std::optional<std::int64_t> error_code;
    std::optional<std::string> error_message;

    bool operator==(const NetworkError&) const = default;

    /// JSON form {"error_code": n, "error_message": "..."}; absent fields are omitted.
    std::string toJson() const;
    /// Strict decode: both keys optional, "error_code" must be a JSON integer.
    static std::optional<NetworkError> fromJson(std::string_view json, std::string* error = nullptr);
};

/// Codes and texts the network layer produces itself.
namespace NetworkErrorCodes {
inline constexpr std::int64_t cancelled = 10502;        // cancelled task, refused certificate or pin
inline constexpr std::int64_t unexpected = 10001;       // success status without a body
inline constexpr std::int64_t connectionError = 10501;  // any failure that is not a NetworkError
inline constexpr std::int64_t timedOut = -1001;  // idle time-out or deadline (the push channel reconnects)
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t connectionLost = -1005;
inline constexpr std::int64_t unsupportedURL = -1002;
inline constexpr std::int64_t tooManyRedirects = -1007;
inline constexpr std::int64_t secureConnectionFailed = -1200;
// A reply or an upload over its NetworkLimits bound: raise the bound, or the server is at fault.
inline constexpr std::int64_t dataLengthExceedsMaximum = -1103;
inline constexpr std::int64_t unknown = -1;
}  // namespace NetworkErrorCodes

/// Raw success of a request: the status and the body as received.
struct ResponseData {
    std::int64_t statusCode = 0;
    Bytes data;
};

/// Message record of the websocket adapter's send operation.
struct SocketData {
    std::string message;

    std::string toJson() const;
    static std::optional<SocketData> fromJson(std::string_view json, std::string* error = nullptr);
};

/// The client's own failures (before sending, or a reply that does not decode).
struct NLErrors {
    enum class Case { urlParseError, requestError, getWithParameter, jsonParseError, serverError };
    Case kind;
    std::string reason;

    bool operator==(const NLErrors&) const = default;
};

/// A body model that could not be encoded (reported before anything is sent).
struct EncodingError {
    std::string reason;
    bool operator==(const EncodingError&) const = default;
};

/// Every failure a request can end with.
using NetworkFailure = std::variant<NetworkError, NLErrors, EncodingError>;

inline const NetworkError* asNetworkError(const NetworkFailure& failure) {
    return std::get_if<NetworkError>(&failure);
}

/// Success value or failure of one request.
template <class T>
class Result {
  public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(NetworkFailure error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const NetworkFailure& error() const { return std::get<1>(v_); }

  private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> tag, V&& v) : v_(tag, std::forward<V>(v)) {}
    std::variant<T, NetworkFailure> v_;
};

namespace APIConstants::RequestHeaders {
inline constexpr const char* authorizationKey = "Authorization";
inline constexpr const char* Language = "Accept-Language";
}  // namespace APIConstants::RequestHeaders

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::NetworkError);
KYREL_JSON_RECORD(kyrel::SocketData);
