// The two startup sequences of the facade: token start and credential start.
#include <atomic>

#include "kyrel/base/Log.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "kyrel/core/SessionVideos.h"

namespace kyrel {

namespace {

/// Calls the host's completion at most once.
Kyrel::Completion once(Kyrel::Completion completion) {
    // The flag is shared by every copy of the returned wrapper, and exchange(true) lets only the
    // first call through, even when two threads finish at once; every later call returns without
    // touching the completion.
    auto called = std::make_shared<std::atomic<bool>>(false);
    // Held by shared pointer so that the many copies of the wrapper, captured by the nested
    // network callbacks, all reach one completion.
    auto shared = std::make_shared<Kyrel::Completion>(std::move(completion));
    return [called, shared](std::optional<CustomerResponseModel> profile, std::optional<NetworkError> error) {
        // An empty completion is skipped, but the exchange has already marked the wrapper as
        // called.
        if (called->exchange(true) || !*shared) return;
        (*shared)(std::move(profile), std::move(error));
    };
}

// Logs only whether a configuration arrived, never any of its values.
void logConfiguration(const std::optional<AppConfigModel>& config) {
    logLine(config ? "app configuration received" : "app configuration: nil");
}

}  // namespace

// Carries what the credential start needs at its very end: the new service for the later calls,
// the server and version to save with the customer token, and the once-wrapped completion. One
// instance is shared by every nested callback of that start.
struct Kyrel::StartState {
    std::shared_ptr<KyrelService> service;
    std::string server;
    ApiVersions apiVersion = ApiVersions::v2;
    Completion completion;
};

// Swaps a fresh service for the session into service_ and returns it; both starts keep using the
// returned pointer in their callbacks rather than reading service_ again. Closing the old
// service's v2 socket and removing session videos happen after the lock is released, so neither
// runs under mutex_.
std::shared_ptr<KyrelService> Kyrel::beginStart(ApiVersions apiVersion, const Completion&) {
    auto service = std::make_shared<KyrelService>(apiVersion);
    std::shared_ptr<KyrelService> previous;
    std::optional<std::string> certificate;
    {
        // The swap and the certificate read share one lock, so the certificate applied below is
        // the one set at the moment of the swap.
        std::lock_guard lock(mutex_);
        previous = std::exchange(service_, service);
        certificate = sslCertificate_;
    }
    // One push channel per session: the previous session's channel closes for good.
    if (previous)
        if (auto v2 = std::dynamic_pointer_cast<KyrelService_ApiV2>(previous->api()))
            v2->disconnectFromSocket();
    // Pinning is set before the caller sends the first request on the new service.
    if (certificate) service->api()->setSSLPinning(*certificate);
    // The previous session's videos are its customer's: they do not outlive the session.
    SessionVideos::removeAll();
    return service;
}

// Token overload: forwards the enum's raw value as the upload source string.
void Kyrel::initKyrel(const std::string& server, const std::string& token,
                      const std::optional<std::string>& sharedSecret,
                      const std::optional<CustomerRequestModel>& customer, const std::string& language,
                      UploadSource uploadSource, ApiVersions apiVersion, Completion completion) {
    initKyrel(server, token, sharedSecret, customer, language, std::string(rawValue(uploadSource)),
              apiVersion, std::move(completion));
}

void Kyrel::initKyrel(const std::string& server, const std::string& token,
                      const std::optional<std::string>& sharedSecret,
                      const std::optional<CustomerRequestModel>&, const std::string& language,
                      const std::string& uploadSource, ApiVersions apiVersion, Completion completion) {
    // Wrapping first means every exit below, the early failures included, reaches the host at most
    // once.
    completion = once(std::move(completion));
    // When the credential store is not usable the start ends here, before any service is made or
    // request sent.
    if (!credentialStoreReady(completion)) return;
    auto service = beginStart(apiVersion, completion);
    auto& client = ClientUtility::shared();
    if (sharedSecret) client.setCryptoKey(*sharedSecret);
    client.setLang(language);
    client.setApiVersion(apiVersion);
    // A false return, as for the token "garbage" in the tests, completes with tokenUndecodable
    // before any request; the crypto key, language and version set above stay as set.
    if (!client.saveClientInfo(ClientInfoModel(server, token, apiVersion, std::nullopt, std::nullopt),
                               std::nullopt)) {
        // Never carry on with the ids and token of an earlier session.
        completion(std::nullopt, NetworkError{StartError::tokenUndecodable, "Customer JWT token must be provided"});
        return;
    }
    client.setUploadSource(uploadSource);

    // The callbacks hold only a weak pointer: if the facade is gone, the socket and delegate steps
    // are skipped but the completion still runs.
    std::weak_ptr<Kyrel> weak = weak_from_this();
    service->api()->getAppConfig(
        [weak, service, completion](std::optional<AppConfigModel> config, std::optional<NetworkError> error) {
            logConfiguration(config);
            // A missing configuration with no error becomes the connection error, so the host
            // always gets either a profile or an error.
            if (!config) return completion(std::nullopt, error.value_or(ServiceManager::connectionError()));
            AppConfigUtility::shared().setAppConfiguration(std::move(*config));
            service->api()->getCustomer([weak, completion](std::optional<CustomerResponseModel> profile,
                                                           std::optional<NetworkError> error) {
                if (!profile) {
                    logLine("customer info is wrong/nil");
                    return completion(std::nullopt, error.value_or(ServiceManager::connectionError()));
                }
                CustomerUtility::shared().setCustomerInfo(*profile);
                auto self = weak.lock();
                // The socket is asked for before the delegate sees the rules; the tests check that
                // "socket Connected" is logged before the step event. Only v2 sessions open a push
                // channel.
                if (self && ClientUtility::shared().apiVersion() == ApiVersions::v2) self->connectWS();
                // The delegate hears of the rules only when the profile has both rules and an id.
                if (self && profile->rules && profile->id)
                    if (auto host = self->delegate()) host->onStepModel(*profile->id, profile->rules);
                completion(std::move(profile), std::nullopt);
            });
        });
}

// Credential overload: forwards the enum's raw value as the upload source string.
void Kyrel::initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                      const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                      const std::string& language, UploadSource uploadSource, ApiVersions apiVersion,
                      Completion completion) {
    initKyrel(server, userName, password, sharedSecret, customer, language,
              std::string(rawValue(uploadSource)), apiVersion, std::move(completion));
}

void Kyrel::initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                      const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                      const std::string& language, const std::string& uploadSource, ApiVersions apiVersion,
                      Completion completion) {
    completion = once(std::move(completion));
    if (!credentialStoreReady(completion)) return;
    auto service = beginStart(apiVersion, completion);
    {
        std::lock_guard lock(mutex_);
        // The customer is kept on the facade and read back through customer() once the
        // configuration arrives, instead of being captured by the callbacks.
        customer_ = customer;
    }
    auto& client = ClientUtility::shared();
    // Unlike the token start, an existing crypto key is kept; sharedSecret only fills one that is
    // absent.
    if (!client.cryptoKey() && sharedSecret) client.setCryptoKey(*sharedSecret);
    client.setLang(language);
    client.setApiVersion(apiVersion);
    // The login name and password are saved here; credentialFinish saves the client info again,
    // with the customer token.
    client.saveClientInfo(ClientInfoModel(server, userName, password, apiVersion, std::nullopt, std::nullopt),
                          std::nullopt);
    client.setUploadSource(uploadSource);

    auto start = std::make_shared<StartState>(StartState{service, server, apiVersion, completion});
    std::weak_ptr<Kyrel> weak = weak_from_this();
    // Every outcome of the chain, success or failure, leaves through finish: through
    // credentialFinish while the facade lives, otherwise straight to the completion.
    auto finish = [weak, start](std::optional<CustomerResponseModel> profile,
                                std::optional<NetworkError> error) {
        if (auto self = weak.lock())
            self->credentialFinish(start, std::move(profile), std::move(error));
        else
            start->completion(std::move(profile), std::move(error));
    };
    ClientLoginRequestModel login{userName, password};
    service->api()->login(login, [weak, start, finish](std::optional<ClientLoginResponseModel> response,
                                                       std::optional<NetworkError> error) {
        // A failed login ends the start; no configuration or customer request follows.
        if (!response) return finish(std::nullopt, error.value_or(ServiceManager::connectionError()));
        ClientUtility::shared().saveSDKLoginInfo(*response);
        start->service->api()->getAppConfig(
            [weak, start, finish](std::optional<AppConfigModel> config, std::optional<NetworkError> error) {
                logConfiguration(config);
                if (!config) return finish(std::nullopt, error.value_or(ServiceManager::connectionError()));
                AppConfigUtility::shared().setAppConfiguration(std::move(*config));
                auto self = weak.lock();
                // The customer comes from the facade, so a facade that is gone counts as having no
                // customer.
                auto record = self ? self->customer() : std::nullopt;
                // A missing or empty id card number fails with idCardNumberError before
                // createCustomer, so no profile is posted.
                if (!record || !record->idCardNumber || record->idCardNumber->empty())
                    return finish(std::nullopt,
                                  idCardNumberError());
                start->service->api()->createCustomer(
                    *record, [weak, finish](std::optional<CustomerResponseModel> profile,
                                            std::optional<NetworkError> error) {
                        if (!profile)
                            return finish(std::nullopt, error.value_or(ServiceManager::connectionError()));
                        CustomerUtility::shared().setCustomerInfo(*profile);
                        // As in the token start, the delegate is told only when rules and id are
                        // both present, and before the completion.
                        if (auto self = weak.lock(); self && profile->rules && profile->id)
                            if (auto host = self->delegate()) host->onStepModel(*profile->id, profile->rules);
                        finish(std::move(profile), std::nullopt);
                    });
            });
    });
}

// Saves the client info again with the customer's token, opens the v2 push channel on success
// only, then completes. The tests show that the stored SDK login token then equals the profile's
// token.
void Kyrel::credentialFinish(const std::shared_ptr<StartState>& start,
                             std::optional<CustomerResponseModel> profile,
                             std::optional<NetworkError> error) {
    // On failure, or for a profile without a token, the empty string is saved as the token.
    std::string token = profile && profile->token ? *profile->token : std::string();
    ClientUtility::shared().saveClientInfo(
        ClientInfoModel(start->server, token, start->apiVersion, std::nullopt, std::nullopt), std::nullopt);
    // A failed start opens no push channel.
    if (!error && ClientUtility::shared().apiVersion() == ApiVersions::v2) connectWS();
    start->completion(std::move(profile), std::move(error));
}

}  // namespace kyrel
