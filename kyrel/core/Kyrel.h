#pragma once
// The host's entry point: Kyrel::sharedInstance(). Starts a session (with a customer token or
// with API credentials), holds the host's delegates weakly, takes the session settings, switches
// certificate pinning on for the next start, and closes the push channel. It also receives the
// push channel's decoded messages and passes those of the current customer to the delegates.
//
// Completions and delegate calls come on the HTTP client's thread or the websocket's thread,
// never on the main queue; a host that touches its user interface moves there itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/model/StatusTypes.h"
#include "kyrel/model/CustomerResponseModel.h"
#include "kyrel/model/MrzModel.h"
#include "kyrel/model/UploadSource.h"
#include "kyrel/model/wsMessageModels.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

class KyrelDelegate {
  public:
    virtual ~KyrelDelegate() = default;
    virtual void onProfileStatus(const std::string& customerId, const wsProfileStatusModel& profile) = 0;
    virtual void onStepModel(const std::string& customerId,
                             const std::optional<std::vector<KYCRuleModel>>& rules) = 0;
    virtual void onError(const std::string& type, const std::vector<KyrelError>& error) = 0;
};

class mrzInfoDelegate {
  public:
    virtual ~mrzInfoDelegate() = default;
    virtual void mrzInfo(const std::optional<MrzModel>& mrz,
                         const std::optional<std::string>& documentId) = 0;
};

class KyrelBioLoginDelegate {
  public:
    virtual ~KyrelBioLoginDelegate() = default;
    virtual void onBioLoginStatus(const std::string& customerId, const wsBioLoginStatusModel& status) = 0;
    virtual void onError(const std::string& type, const std::vector<KyrelError>& error) = 0;
};

class ScanNFC;
class IDCapture;

/// Names the library when the platform is asked for the SDK's own resource bundle.
class KyrelBundleLocator {};

class Kyrel final : public KyrelServiceDelegate, public std::enable_shared_from_this<Kyrel> {
  public:
    using Completion = std::function<void(std::optional<CustomerResponseModel>, std::optional<NetworkError>)>;

    /// The one facade, created on first access and never destroyed.
    static Kyrel& sharedInstance();

    const std::string version = "3.4.7";

    // Step getters: each returns the step's one shared instance (defined with the step).
    static ScanNFC& scanNFC();
    static IDCapture& IdCapture();

    /// The resource bundle folder the steps load from (none when no bundle was found).
    const std::optional<std::filesystem::path>& bundle() const { return bundle_; }

    // Host settings for the platform stores. The credential store keeps the password and the
    // tokens sealed under a 32-byte key that only the host supplies; until then nothing secret
    // is stored or read.
    /// Folder of the SDK's files (settings and the sealed credential file).
    void setStorageFolder(const std::filesystem::path& folder);
    /// The credential store's key (32 bytes).
    void setCredentialStoreKey(SecretBytes key);

    /// Token start: the host's backend created the customer and issued `token`.
    void initKyrel(const std::string& server, const std::string& token,
                   const std::optional<std::string>& sharedSecret,
                   const std::optional<CustomerRequestModel>& customer, const std::string& language,
                   const std::string& uploadSource, ApiVersions apiVersion, Completion completion);
    void initKyrel(const std::string& server, const std::string& token,
                   const std::optional<std::string>& sharedSecret,
                   const std::optional<CustomerRequestModel>& customer, const std::string& language,
                   UploadSource uploadSource, ApiVersions apiVersion, Completion completion);
    /// Credential start: logs in and has the server create the customer.
    void initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                   const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                   const std::string& language, const std::string& uploadSource, ApiVersions apiVersion,
                   Completion completion);
    void initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                   const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                   const std::string& language, UploadSource uploadSource, ApiVersions apiVersion,
                   Completion completion);

    void setDelegate(std::weak_ptr<KyrelDelegate> delegate);
    void setMRZDelegate(std::weak_ptr<mrzInfoDelegate> delegate);
    void removeDelegate();
    void removeMRZDelegate();
    void removeDelegates();
    std::shared_ptr<KyrelDelegate> delegate() const;
    std::shared_ptr<mrzInfoDelegate> mrzDelegate() const;

    void setUploadSource(UploadSource uploadSource);
    void setUploadSource(const std::string& uploadSource);
    void setSharedSecret(const std::string& cryptoKey);

    /// Accepts a DER certificate file for pinning from the next start on. Throws the file error
    /// (std::filesystem::filesystem_error) or KyrelError 10604 for a file that is not one DER
    /// X.509 certificate.
    void setSSLPinning(const std::string& certificate);
    bool isSSLEnabled() const;
    std::optional<std::string> sslCertificate() const;

    /// Closes the push channel with 1000; nothing reconnects.
    void disconnectFromSocket();

    /// The service of the current session (none before the first start).
    std::shared_ptr<KyrelService> service() const;
    /// The customer record of the last credential start.
    std::optional<CustomerRequestModel> customer() const;

    // Push dispatch (internal).
    void connectWS();
    void handleData(const wsStepResponse& data) override;
    void handleData(const wsProfileStatusResponse& data) override;
    void handleData(const wsMRZResponse& data) override;

    /// Tests only: drops the service, delegates, pinning and customer.
    void resetForTesting();

  private:
    Kyrel();
    struct StartState;
    /// Builds the session's service for the API version and closes the previous session's push
    /// channel.
    std::shared_ptr<KyrelService> beginStart(ApiVersions apiVersion, const Completion& completion);
    void credentialFinish(const std::shared_ptr<StartState>& start,
                          std::optional<CustomerResponseModel> profile, std::optional<NetworkError> error);
    bool isCurrentCustomer(const std::optional<std::string>& profile) const;

    mutable std::mutex mutex_;
    std::shared_ptr<KyrelService> service_;
    std::optional<std::filesystem::path> bundle_;
    std::weak_ptr<KyrelDelegate> delegate_;
    std::weak_ptr<mrzInfoDelegate> mrzInfoDelegate_;
    std::optional<CustomerRequestModel> customer_;
    std::optional<std::string> sslCertificate_;
    bool isSSLEnabled_ = false;
};

}  // namespace kyrel
