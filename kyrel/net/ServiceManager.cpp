/*
 * Holds the process-wide gateway, its delegate and its signing-key provider, and wires websocket
 * connections back to itself. One mutex guards the delegate and the provider. Socket events arrive
 * through the SocketConnectionDelegate overrides and go to the delegate, which is held weakly, so
 * once it is released the events are logged and dropped.
 */
#include "kyrel/net/ServiceManager.h"

#include "kyrel/base/Log.h"

namespace kyrel {

std::shared_ptr<ServiceManager> ServiceManager::sharedPtr() {
    // A heap shared_ptr that is never freed keeps the instance alive past static destruction.
    // Shared ownership is also what lets weak_from_this in connectWS return a usable pointer.
    static auto* p =
        new std::shared_ptr<ServiceManager>(std::make_shared<ServiceManager>(jxNetwork::shared()));
    return *p;
}

ServiceManager& ServiceManager::shared() {
    return *sharedPtr();
}

ServiceManager::ServiceManager(jxNetwork& network) : NL(network) {}

void ServiceManager::setDelegate(std::weak_ptr<ServiceManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ServiceManagerDelegate> ServiceManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ServiceManager::setSigningKeyProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard lock(mutex_);
    keyProvider_ = std::move(provider);
}

std::optional<std::string> ServiceManager::signingKey() const {
    std::function<std::optional<std::string>()> provider;
    {
        std::lock_guard lock(mutex_);
        // The provider is copied under the lock and called outside it, so a provider that calls
        // back into this manager does not block on the non-recursive mutex.
        provider = keyProvider_;
    }
    return provider ? provider() : std::nullopt;
}

NativeSocket::Options ServiceManager::socketOptions() const {
    // The limits are read once, so all three bounds come from the same NetworkLimits value.
    const NetworkLimits limits = NL.limits();
    NativeSocket::Options options;
    options.trust = NL.trust();
    options.idleTimeout = limits.socketIdleTimeout;
    options.handshakeTimeout = limits.socketHandshakeTimeout;
    options.maxMessageSize = limits.maxPushFrameSize;
    return options;
}

void ServiceManager::connectWS(const std::string& url, const std::optional<std::string>& token,
                               const std::optional<std::string>& tokenPrefix,
                               std::optional<NativeSocket::Options> options) {
    // Options from the caller win, but options without trust inherit the HTTP client's, so they
    // still follow its pin.
    NativeSocket::Options chosen = options ? std::move(*options) : socketOptions();
    if (!chosen.trust) chosen.trust = NL.trust();
    // A missing prefix becomes "Bearer". The socket gets only a weak reference to this manager.
    jxWebsocket::shared().connectWS(url, token, tokenPrefix.value_or("Bearer"), weak_from_this(),
                                    std::move(chosen));
}

void ServiceManager::handleData(const std::string& data) {
    if (auto d = delegate())
        d->handleData(toBytes(data));
    else
        logLine("Delegate missing");
}

void ServiceManager::handleData(const Bytes& data) {
    if (auto d = delegate())
        d->handleData(data);
    else
        logLine("Delegate missing");
}

void ServiceManager::disconnected(int closeCode, const std::string& reason) {
    if (auto d = delegate())
        d->disconnected(closeCode, reason);
    else
        logLine("Delegate missing");
}

}  // namespace kyrel
