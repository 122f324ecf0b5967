#pragma once
// The host's entry point: Kyrel::sharedInstance(). A host program
//
//   1. says where the SDK keeps its files and gives the credential store its key
//      (setStorageFolder, setCredentialStoreKey; in either order, before the first start);
//   2. sets its delegates (held weakly: the host keeps them alive);
//   3. starts a session with a customer token or with API credentials (initKyrel) and waits
//      for the completion, which brings the customer profile or the error;
//   4. receives the server's pushes through its delegates until disconnectFromSocket().
//
//   auto& sdk = kyrel::Kyrel::sharedInstance();
//   sdk.setStorageFolder("/var/lib/myapp/kyrel");
//   sdk.setCredentialStoreKey(kyrel::SecretBytes(keyFromMyKeyring));   // 32 bytes
//   sdk.setDelegate(myDelegate);
//   sdk.initKyrel(server, user, password, secret, customer, "en", kyrel::UploadSource::KYC,
//                 kyrel::ApiVersions::v2, [](auto profile, auto error) { ... });
//
// Threads. Every call may be made from any thread. A start's completion runs on the caller's
// thread, before initKyrel returns, when the start fails before sending anything (the
// StartError rows below); otherwise on the HTTP client's worker thread. onStepModel comes on
// the HTTP client's worker thread during a start, and every push (onStepModel, onProfileStatus,
// onError, mrzInfo) on the websocket's thread. Nothing comes on the main queue: a host that
// touches its user interface moves there itself. So a host must not hold, around initKyrel, a
// lock that its completion takes. The SDK holds none of its own locks while it calls the host.
//
// Errors. Starts report failures as a NetworkError in the completion (never through onError);
// setters that can fail throw (setSSLPinning). Every completion is called exactly once.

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
#include "kyrel/net/NetworkLimits.h"
#include "kyrel/net/NetworkModels.h"

namespace kyrel {

// The step modules the facade hands out; each defines its getter in its own .cpp.
class Questionnaire;
class Config;
class CustomerInfo;

/// The host's main receiver. Called on the threads the file comment names; never while the SDK
/// holds a lock. A delegate the host has released is simply not called.
class KyrelDelegate {
  public:
    virtual ~KyrelDelegate() = default;
    /// The overall status of the current customer's profile, as the server pushed it.
    virtual void onProfileStatus(const std::string& customerId, const wsProfileStatusModel& profile) = 0;
    /// The customer's verification rules with their statuses: once at the end of a start, then
    /// after every pushed step result of the current customer.
    virtual void onStepModel(const std::string& customerId,
                             const std::optional<std::vector<KYCRuleModel>>& rules) = 0;
    /// An error of a step or of the push channel; `type` names the source ("id_error",
    /// "NFC_error", ... see ErrorType in kyrel/model/KyrelError.h).
    virtual void onError(const std::string& type, const std::vector<KyrelError>& error) = 0;
};

/// Receives MRZ results: from the server's push (websocket thread) or read on the device.
class mrzInfoDelegate {
  public:
    virtual ~mrzInfoDelegate() = default;
    /// The MRZ with the id of the document page it was read from; both absent when the server
    /// could not read the MRZ.
    virtual void mrzInfo(const std::optional<MrzModel>& mrz,
                         const std::optional<std::string>& documentId) = 0;
};

/// For hosts to adopt; the facade holds none and nothing in the SDK calls it today.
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

/// Failures a start reports at once: nothing is sent, and the completion runs on the caller's
/// thread before initKyrel returns. Each is a mistake of the host, fixed on its side.
///
/// | code  | message                                      | what the host does                      |
/// |-------|----------------------------------------------|-----------------------------------------|
/// | 10605 | "Customer JWT token must be provided"        | pass the customer token its backend     |
/// |       |                                              | issued (token start)                    |
/// | 10606 | "Credential store key missing"               | call setCredentialStoreKey with a       |
/// |       |                                              | 32-byte key before the start            |
/// | 10607 | "Credential store key does not match"        | give the key the folder's credential    |
/// |       |                                              | file was sealed with, or use a new      |
/// |       |                                              | storage folder                          |
/// | 10608 | "Credential store unavailable"               | make the storage folder readable and    |
/// |       |                                              | writable by the program                 |
/// | 10609 | "Server URL must be an https address"        | give the server's https:// address      |
/// |       |                                              | (http:// only for a test server on      |
/// |       |                                              | loopback)                               |
namespace StartError {
inline constexpr int tokenUndecodable = 10605;
inline constexpr int credentialStoreKeyMissing = 10606;
inline constexpr int credentialStoreKeyMismatch = 10607;
inline constexpr int credentialStoreUnavailable = 10608;
inline constexpr int insecureServerAddress = ErrorCode::insecureServerAddress;
}  // namespace StartError

struct KyrelTestAccess;

// Capture steps the facade hands out; each defines its getter in its own .cpp.
class Document;
class Signature;
class VideoCall;
class Selfie;
class AutoSelfie;
class PoseEstimation;

class Kyrel final : private KyrelServiceDelegate, public std::enable_shared_from_this<Kyrel> {
  public:
    /// A start's end: the customer profile and no error, or no profile and the error of the step
    /// that failed. Called exactly once; see the file comment for the thread.
    using Completion = std::function<void(std::optional<CustomerResponseModel>, std::optional<NetworkError>)>;

    /// The one facade, created on first access and never destroyed.
    static Kyrel& sharedInstance();

    /// The SDK version.
    const std::string version = "3.4.7";

    // Step getters: each returns the step's one shared instance (defined with the step).
    static ScanNFC& scanNFC();
    static IDCapture& IdCapture();

    /// The resource bundle folder the steps load their layouts, images and trust anchors from:
    /// the resource locator's answer (platform::ResourceBundle::location()), asked at each call,
    /// so a folder the host sets there later counts. Without a host setting it is the bundle
    /// installed with the library. None when no bundle is found. The current directory is never
    /// searched.
    std::optional<std::filesystem::path> bundle() const;

    // ---- where the SDK keeps its files ----------------------------------------------------
    // Settings go to a JSON file and the password and tokens to a file sealed with AES-256-GCM
    // under a key only the host supplies; nothing secret is ever stored in clear. The two
    // setters may come in either order; both belong before the first start.

    /// Folder of the SDK's files (settings and the sealed credential file). A relative path is
    /// made absolute at once. Without this call: $XDG_CONFIG_HOME/kyrel, else
    /// $HOME/.config/kyrel. Both stores reopen in the new folder, the credential store with the
    /// key given earlier, if any.
    void setStorageFolder(const std::filesystem::path& folder);
    /// The credential store's key: 32 bytes the host keeps in its own protected storage. The
    /// SDK keeps a copy in memory. A folder reused later needs the same key: a start with
    /// another key, or none, fails at once (StartError) rather than lose the session's secrets.
    void setCredentialStoreKey(SecretBytes key);

    // ---- starts ---------------------------------------------------------------------------
    // Both return at once. A start replaces the session of an earlier one (its push channel
    // closes) and applies the pinning certificate set before it. The completion receives the
    // customer profile, or the NetworkError of the failed step: the StartError rows, a
    // transport failure, an HTTP error or an undecodable reply (kyrel/net/NetworkModels.h).
    // The strings are copied; the completion is kept until it has run.

    /// Token start: the host's backend created the customer and issued `token`. `customer` is
    /// not used. `sharedSecret`, when given, replaces the request-signing secret.
    void initKyrel(const std::string& server, const std::string& token,
                   const std::optional<std::string>& sharedSecret,
                   const std::optional<CustomerRequestModel>& customer, const std::string& language,
                   const std::string& uploadSource, ApiVersions apiVersion, Completion completion);
    void initKyrel(const std::string& server, const std::string& token,
                   const std::optional<std::string>& sharedSecret,
                   const std::optional<CustomerRequestModel>& customer, const std::string& language,
                   UploadSource uploadSource, ApiVersions apiVersion, Completion completion);
    /// Credential start: logs in with the API credentials and has the server create `customer`
    /// (which needs an id card number). `sharedSecret` is used only when no secret is set yet.
    /// The password is kept only in the credential store.
    void initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                   const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                   const std::string& language, const std::string& uploadSource, ApiVersions apiVersion,
                   Completion completion);
    void initKyrel(const std::string& server, const std::string& userName, const std::string& password,
                   const std::optional<std::string>& sharedSecret, const CustomerRequestModel& customer,
                   const std::string& language, UploadSource uploadSource, ApiVersions apiVersion,
                   Completion completion);

    // ---- delegates (held weakly; the host keeps them alive) --------------------------------
    void setDelegate(std::weak_ptr<KyrelDelegate> delegate);
    void setMRZDelegate(std::weak_ptr<mrzInfoDelegate> delegate);
    void removeDelegate();
    void removeMRZDelegate();
    void removeDelegates();
    std::shared_ptr<KyrelDelegate> delegate() const;
    std::shared_ptr<mrzInfoDelegate> mrzDelegate() const;

    // ---- session settings, read when each request is built (none changes a request already
    // sent) -------------------------------------------------------------------------------
    /// The upload purpose; a text outside UploadSource's is stored unchanged.
    void setUploadSource(UploadSource uploadSource);
    void setUploadSource(const std::string& uploadSource);
    /// The request-signing secret (HMAC "Signature" header).
    void setSharedSecret(const std::string& cryptoKey);

    /// Accepts a DER certificate file for pinning from the next start on (a running session
    /// stays as it is). Throws the file error (std::filesystem::filesystem_error) or KyrelError
    /// 10604 for a file that is not one DER X.509 certificate; pinning is off after a failure.
    void setSSLPinning(const std::string& certificate);
    bool isSSLEnabled() const;
    std::optional<std::string> sslCertificate() const;
    /// Bounds the SDK holds every server to: reply size, time per request, upload size, and when
    /// a silent push channel is dropped and reconnected (NetworkLimits lists the defaults and the
    /// error each one gives). Applies to requests and connections started afterwards; any thread.
    void setNetworkLimits(const NetworkLimits& limits);
    NetworkLimits networkLimits() const;

    // Step modules: each is created on first use (its service fixed by the API version in force
    // then) and never destroyed; the same instance as the step's sharedInstance().
    Questionnaire& questionnaire();
    Config& appConfig();
    CustomerInfo& customerInfo();

    Document& document();
    Signature& signature();
    VideoCall& videoCall();
    Selfie& selfie();
    AutoSelfie& autoSelfie();
    PoseEstimation& poseEstimation();

    /// Closes the push channel with 1000; nothing reconnects. No delegate call follows.
    void disconnectFromSocket();

    /// The service of the current session (none before the first start). Its operations follow
    /// kyrel/core/KyrelService.h: each completion once, on the HTTP client's worker thread.
    std::shared_ptr<KyrelService> service() const;
    /// The customer record of the last credential start.
    std::optional<CustomerRequestModel> customer() const;

  private:
    friend struct KyrelTestAccess;

    Kyrel();
    struct StartState;
    /// Builds the session's service for the API version and closes the previous session's push
    /// channel.
    std::shared_ptr<KyrelService> beginStart(ApiVersions apiVersion, const Completion& completion);
    /// False, after completing with the StartError, when the credential store cannot keep the
    /// session's secrets.
    bool credentialStoreReady(const Completion& completion) const;
    void credentialFinish(const std::shared_ptr<StartState>& start,
                          std::optional<CustomerResponseModel> profile, std::optional<NetworkError> error);
    bool isCurrentCustomer(const std::optional<std::string>& profile) const;

    // Push dispatch: the service hands each decoded message of the channel here.
    void connectWS();
    void handleData(const wsStepResponse& data) override;
    void handleData(const wsProfileStatusResponse& data) override;
    void handleData(const wsMRZResponse& data) override;

    /// Tests only (through KyrelTestAccess): drops the service, delegates, pinning and customer.
    void resetForTesting();

    mutable std::mutex mutex_;
    std::shared_ptr<KyrelService> service_;
    std::optional<SecretBytes> credentialKey_;
    bool storageFolderChosen_ = false;
    /// A key given before any folder: the credential store opens with it at the first start (or
    /// when the folder comes), so nothing is made or locked in a default folder the host is about
    /// to replace.
    mutable bool credentialKeyPending_ = false;
    std::weak_ptr<KyrelDelegate> delegate_;
    std::weak_ptr<mrzInfoDelegate> mrzInfoDelegate_;
    std::optional<CustomerRequestModel> customer_;
    std::optional<std::string> sslCertificate_;
    bool isSSLEnabled_ = false;
};

}  // namespace kyrel
