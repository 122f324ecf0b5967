#pragma once
// The gateway between the REST services and the HTTP client, and the relay of
// websocket events to the API v2 service.
//
// Each wrapper fixes the HTTP method, signs with the current signing key and
// reports through exactly one of two callbacks: success with the decoded reply
// record, or failure with a NetworkError. Failures that are not a
// NetworkError (bad address, GET with a body, a body that cannot be encoded,
// a reply that does not decode) become 10501 "Connection Error".

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/net/NativeSocket.h"
#include "kyrel/net/jxNetwork.h"

namespace kyrel {

/// Receiver of the relayed websocket events (the API v2 service).
class ServiceManagerDelegate {
  public:
    virtual ~ServiceManagerDelegate() = default;
    /// Text frames arrive here as their UTF-8 bytes.
    virtual void handleData(const Bytes& data) = 0;
    virtual void handleData(const std::string& data) { handleData(toBytes(data)); }
    virtual void disconnected(int closeCode, const std::string& reason) = 0;
};

/// One JSON request: address, optional body model, headers.
template <class T = NoBody>
struct APIRequest {
    std::string url;
    std::optional<T> body;
    Headers headers;
};

/// One multipart/form-data request.
template <class T>
struct MultipartAPIRequest {
    std::string url;
    std::optional<T> body;
    Headers headers;
};

class ServiceManager : public SocketConnectionDelegate, public std::enable_shared_from_this<ServiceManager> {
  public:
    using Failure = std::function<void(NetworkError)>;
    template <class R>
    using Success = std::function<void(R)>;

    /// The process-wide instance over jxNetwork::shared(), never destroyed.
    static ServiceManager& shared();
    static std::shared_ptr<ServiceManager> sharedPtr();

    explicit ServiceManager(jxNetwork& NL);

    jxNetwork& NL;

    void setDelegate(std::weak_ptr<ServiceManagerDelegate> delegate);
    std::shared_ptr<ServiceManagerDelegate> delegate() const;

    /// Where the signing key comes from (the session's shared secret), read
    /// afresh for every request. None: requests are not signed.
    void setSigningKeyProvider(std::function<std::optional<std::string>()> provider);

    void setSSLPinning(const std::string& certificate) { NL.setSSLCertificate(certificate); }

    template <class R, class T = NoBody>
    void requestGet(APIRequest<T> request, Success<R> success, Failure failure) {
        send<R, T>(HTTPMethod::get, std::move(request), std::move(success), std::move(failure));
    }
    template <class R, class T = NoBody>
    void requestPost(APIRequest<T> request, Success<R> success, Failure failure) {
        send<R, T>(HTTPMethod::post, std::move(request), std::move(success), std::move(failure));
    }
    template <class R, class T = NoBody>
    void requestPatch(APIRequest<T> request, Success<R> success, Failure failure) {
        send<R, T>(HTTPMethod::patch, std::move(request), std::move(success), std::move(failure));
    }
    template <class R, class T = NoBody>
    void requestPut(APIRequest<T> request, Success<R> success, Failure failure) {
        send<R, T>(HTTPMethod::put, std::move(request), std::move(success), std::move(failure));
    }
    template <class R, class T = NoBody>
    void requestDelete(APIRequest<T> request, Success<R> success, Failure failure) {
        send<R, T>(HTTPMethod::delete_, std::move(request), std::move(success), std::move(failure));
    }
    template <class R, class T>
    void multipartRequest(MultipartAPIRequest<T> request, Success<R> success, Failure failure) {
        NL.multiPartRequest<R, T>(request.url, HTTPMethod::post, std::move(request.body), request.headers,
                                  std::nullopt, signingKey(),
                                  mapping<R>(std::move(success), std::move(failure)));
    }

    /// Connects a new socket (made current in jxWebsocket::shared()) that reports to this manager,
    /// with socketOptions() unless other options are given.
    void connectWS(const std::string& url, const std::optional<std::string>& token,
                   const std::optional<std::string>& tokenPrefix,
                   std::optional<NativeSocket::Options> options = std::nullopt);

    /// Websocket options that follow the HTTP client: its trust and pin, and the push-channel
    /// bounds of its NetworkLimits.
    NativeSocket::Options socketOptions() const;

    // SocketConnectionDelegate: relays to the delegate, or logs "Delegate missing".
    void handleData(const std::string& data) override;
    void handleData(const Bytes& data) override;
    void disconnected(int closeCode, const std::string& reason) override;

    /// The failure of every error that is not a NetworkError.
    static NetworkError connectionError() {
        return NetworkError{NetworkErrorCodes::connectionError, "Connection Error"};
    }

  private:
    template <class R, class T>
    void send(const HTTPMethod& method, APIRequest<T> request, Success<R> success, Failure failure) {
        NL.request<R, T>(request.url, method, request.body, request.headers, std::nullopt, signingKey(),
                         mapping<R>(std::move(success), std::move(failure)));
    }

    template <class R>
    static std::function<void(Result<R>)> mapping(Success<R> success, Failure failure) {
        return [success = std::move(success), failure = std::move(failure)](Result<R> result) {
            if (result.ok()) {
                success(std::move(result.value()));
            } else if (const auto* e = asNetworkError(result.error())) {
                failure(*e);
            } else {
                failure(connectionError());
            }
        };
    }

    std::optional<std::string> signingKey() const;

    mutable std::mutex mutex_;
    std::weak_ptr<ServiceManagerDelegate> delegate_;
    std::function<std::optional<std::string>()> keyProvider_;
};

}  // namespace kyrel
