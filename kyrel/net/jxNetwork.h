#pragma once
// The SDK's one HTTP client (libcurl underneath).
//
// Requests return at once. Failures found while building the request
// (unparsable address, GET with a body, a body that cannot be encoded) are
// reported on the caller's thread before the call returns; every other outcome
// arrives on the client's worker thread, which is its serial completion queue.
// Each callback is called exactly once, also when the client shuts down.
//
// What the client refuses, whatever the server says: redirects (a 3xx is an
// answer like any other status, so no header, body or signature ever goes to
// another address); plain http:// addresses once pinning is on (10502, nothing
// is sent); replies over NetworkLimits::maxResponseSize and uploads over
// NetworkLimits::upload (-1103); requests that outlast
// NetworkLimits::requestDeadline or stay under NetworkLimits::lowSpeedLimit for
// lowSpeedTime, a window never shorter than the idle time-out (-1001). These
// failures arrive on the worker.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kyrel/net/BodyCoding.h"
#include "kyrel/net/HTTPMethod.h"
#include "kyrel/net/MultipartFormData.h"
#include "kyrel/net/NetworkLimits.h"
#include "kyrel/net/NetworkModels.h"
#include "kyrel/net/TlsTrust.h"

namespace kyrel {

/// How a record type becomes form fields: by default through its JSON object.
template <class T>
struct MultipartCodec {
    static std::optional<FormFields> fields(const T& value, std::string& error) {
        std::string json;
        if (!BodyCoding<T>::encode(value, json, error)) return std::nullopt;
        return MultipartFormData::fieldsFromJson(json, &error);
    }
};

template <>
struct MultipartCodec<FormFields> {
    static std::optional<FormFields> fields(FormFields value, std::string&) { return value; }
};

class jxNetwork {
  public:
    using RawResponse = std::function<void(Result<ResponseData>)>;

    struct Options {
        /// Idle time-out: a request fails with -1001 when no byte moves for this long
        /// (a long upload that keeps moving is never cut). Whole seconds. The low-speed
        /// window (NetworkLimits::lowSpeedTime) is never shorter: silence is slow too.
        std::chrono::seconds idleTimeout{60};
        /// Trust and pin settings; TlsTrust::shared() when empty.
        std::shared_ptr<TlsTrust> trust;
        /// Bounds of replies, uploads and request times; setLimits() changes them later.
        NetworkLimits limits{};
    };

    /// The process-wide client, created on first use and never destroyed.
    static jxNetwork& shared();

    jxNetwork();
    explicit jxNetwork(Options options);
    /// Ends pending requests with 10502 "cancelled" and stops the worker.
    /// Must not be called from one of this client's own callbacks.
    ~jxNetwork();
    jxNetwork(const jxNetwork&) = delete;
    jxNetwork& operator=(const jxNetwork&) = delete;

    /// Switches certificate pinning on and loads the DER certificate at path.
    void setSSLCertificate(const std::string& path);
    const std::shared_ptr<TlsTrust>& trust() const;

    /// Replaces the bounds for requests started from now on (any thread).
    void setLimits(const NetworkLimits& limits);
    NetworkLimits limits() const;

    /// JSON request; body is the encoded JSON text, or none.
    void request(const std::string& url, const HTTPMethod& method, std::optional<std::string> jsonBody,
                 const std::optional<Headers>& headers, const std::optional<Headers>& queryParams,
                 const std::optional<std::string>& signKey, RawResponse response);

    /// multipart/form-data request; fields are the body, or none.
    void multiPartRequest(const std::string& url, const HTTPMethod& method, std::optional<FormFields> fields,
                          const std::optional<Headers>& headers, const std::optional<Headers>& queryParams,
                          const std::optional<std::string>& signKey, RawResponse response);

    /// Typed JSON request: encodes T, decodes the reply as R.
    template <class R, class T = NoBody>
    void request(const std::string& url, const HTTPMethod& method, const std::optional<T>& parameters,
                 const std::optional<Headers>& headers, const std::optional<Headers>& queryParams,
                 const std::optional<std::string>& signKey, std::function<void(Result<R>)> response) {
        constexpr bool noBodyType = std::is_same_v<T, NoBody>;
        if (auto failure = precheck(url, method, parameters.has_value() && !noBodyType)) {
            response(Result<R>::failure(*failure));
            return;
        }
        std::optional<std::string> body;
        if constexpr (!noBodyType) {
            if (parameters) {
                std::string json, error;
                if (!BodyCoding<T>::encode(*parameters, json, error)) {
                    response(Result<R>::failure(EncodingError{std::move(error)}));
                    return;
                }
                body = std::move(json);
            }
        }
        request(url, method, std::move(body), headers, queryParams, signKey,
                decoding<R>(std::move(response)));
    }

    /// Typed multipart request: turns T into form fields, decodes the reply as R.
    template <class R, class T>
    void multiPartRequest(const std::string& url, const HTTPMethod& method, std::optional<T> parameters,
                          const std::optional<Headers>& headers, const std::optional<Headers>& queryParams,
                          const std::optional<std::string>& signKey,
                          std::function<void(Result<R>)> response) {
        if (auto failure = precheck(url, method, parameters.has_value())) {
            response(Result<R>::failure(*failure));
            return;
        }
        std::optional<FormFields> fields;
        if (parameters) {
            std::string error;
            fields = MultipartCodec<T>::fields(std::move(*parameters), error);
            if (!fields) {
                response(Result<R>::failure(EncodingError{std::move(error)}));
                return;
            }
        }
        multiPartRequest(url, method, std::move(fields), headers, queryParams, signKey,
                         decoding<R>(std::move(response)));
    }

    /// The checks made before anything is sent: an address that parses, no GET with a body.
    static std::optional<NLErrors> precheck(const std::string& url, const HTTPMethod& method, bool hasBody);

  private:
    template <class R>
    static RawResponse decoding(std::function<void(Result<R>)> response) {
        return [response = std::move(response)](Result<ResponseData> raw) {
            if (!raw.ok()) {
                response(Result<R>::failure(raw.error()));
                return;
            }
            logStatus(raw.value().statusCode);
            R value{};
            std::string error;
            if (raw.value().data.empty()) {
                response(Result<R>::failure(NLErrors{
                    NLErrors::Case::jsonParseError, "empty response body where a JSON record was expected"}));
            } else if (!BodyCoding<R>::decode(raw.value().data, value, error)) {
                response(Result<R>::failure(NLErrors{NLErrors::Case::jsonParseError, std::move(error)}));
            } else {
                response(Result<R>::success(std::move(value)));
            }
        };
    }
    static void logStatus(std::int64_t status);

    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kyrel
