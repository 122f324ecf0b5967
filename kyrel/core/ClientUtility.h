#pragma once
// Settings of the running session and the client info that outlives the process.
//
// The shared instance holds the session settings (language, API version, signing secret,
// upload source, socket token, NFC progress glyphs) behind a mutex. The server address,
// user name, company id and document access data are persisted in the key-value store
// (KeyValueStore::standard()); the password and the SDK token only in the credential store
// (CredentialStore::standard()), whose key the host supplies. Nothing secret is written to the
// key-value store or to the log.

#include <mutex>
#include <optional>
#include <string>

#include "kyrel/core/NviModel.h"
#include "kyrel/model/StatusTypes.h"
#include "kyrel/model/ClientLoginModel.h"
#include "kyrel/model/CustomerResponseModel.h"

namespace kyrel {

/// Key texts of the persisted values; each equals the constant's name.
namespace ClientConstants {
inline constexpr const char* serverURL = "serverURL";
inline constexpr const char* appKey = "appKey";
inline constexpr const char* appPwd = "appPwd";
inline constexpr const char* name = "name";
inline constexpr const char* email = "email";
inline constexpr const char* phone = "phone";
inline constexpr const char* idCardNumber = "idCardNumber";
inline constexpr const char* companyID = "companyID";
inline constexpr const char* sdkToken = "sdkToken";
inline constexpr const char* documentNo = "documentNo";
inline constexpr const char* dateOfBirth = "dateOfBirth";
inline constexpr const char* dateOfExpire = "dateOfExpire";
inline constexpr const char* apiVersion = "apiVersion";
}  // namespace ClientConstants

/// The client info of a start, handed to ClientUtility::saveClientInfo.
struct ClientInfoModel {
    std::optional<std::string> serverURL;
    std::optional<std::string> appKey;
    std::optional<std::string> appPwd;
    std::optional<std::string> appToken;  // the customer token
    std::optional<NviModel> nviData;
    std::optional<ApiVersions> apiVersion;

    ClientInfoModel() = default;
    /// Token form: appKey and appPwd stay absent. `customer` is not stored.
    ClientInfoModel(std::optional<std::string> serverURL, std::optional<std::string> appToken,
                    ApiVersions apiVersion, const std::optional<CustomerRequestModel>& customer,
                    std::optional<NviModel> nviData);
    /// Credential form: appToken stays absent. `customer` is not stored.
    ClientInfoModel(std::optional<std::string> serverURL, std::optional<std::string> appKey,
                    std::optional<std::string> appPwd, ApiVersions apiVersion,
                    const std::optional<CustomerRequestModel>& customer, std::optional<NviModel> nviData);
};

/// The persisted client info as read back by ClientUtility::retriveClientInfo().
struct StoredClientInfo {
    std::optional<std::string> serverURL;  // absent when the stored address failed its check
    std::string appKey;
    std::string appPwd;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> idCardNumber;
};

/// Writes a setting to the standard key-value store (absent value: removes the key) and
/// flushes it to disk.
struct UserDefaultUtility {
    static void saveToUserDefault(const std::optional<std::string>& value, const std::string& key);
    static std::optional<std::string> getUserDefaultForKey(const std::string& key);
};

class ClientUtility {
  public:
    /// The process-wide instance, created on first use and never destroyed.
    static ClientUtility& shared();

    ClientUtility() = default;
    ClientUtility(const ClientUtility&) = delete;
    ClientUtility& operator=(const ClientUtility&) = delete;

    std::string lang() const;
    void setLang(std::string lang);
    std::optional<std::string> cryptoKey() const;
    void setCryptoKey(std::optional<std::string> key);
    std::string uploadSource() const;
    void setUploadSource(std::string source);
    std::string nfcBlankIcon() const;
    std::string nfcReadIcon() const;
    void setNfcIcons(std::string readIcon, std::string blankIcon);
    std::optional<ApiVersions> apiVersion() const;
    void setApiVersion(std::optional<ApiVersions> version);
    std::string socketToken() const;
    void setSocketToken(std::string token);

    /// Persists the client info of a start. With a customer token: decodes it, merges its ids
    /// into CustomerUtility and stores it as the SDK token; returns false (storing nothing but
    /// the server address) when it does not decode. Without a token: stores the user name and
    /// password. Then the API version and, when given, the document access data.
    bool saveClientInfo(const ClientInfoModel& model, const std::optional<NviModel>& nviData);

    /// The profile a customer token names (id, company id, the token itself), in the payload
    /// form of the session's API version; none when the token does not decode.
    std::optional<CustomerResponseModel> parseJWT(const std::string& bodyJWT) const;

    /// Everything persisted about the client, the password included; the server address
    /// normalised as storedServerURL() does.
    StoredClientInfo retriveClientInfo() const;

    /// The stored server address, the only value a request needs: the empty text when none is
    /// stored; an address holding "/api/v" reduced to scheme://host[:port]; none (with a log
    /// line) when such an address has no scheme or host.
    static std::optional<std::string> storedServerURL();

    /// Stores the token (credential store) and the company id; absent values remove the keys.
    void saveSDKLoginInfo(const ClientLoginResponseModel& model);
    /// The stored token and company id, each the empty text when absent.
    ClientLoginResponseModel retrieveSDKLoginInfo() const;

    /// Tests only: session settings back to their initial values (the stores are untouched).
    void resetForTesting();

  private:
    mutable std::mutex mutex_;
    std::string lang_ = "tr";
    std::optional<std::string> cryptoKey_;
    std::string uploadSource_ = "KYC";
    std::string nfcBlankIcon_ = "\u26AA\uFE0F";
    std::string nfcReadIcon_ = "\U0001F7E2";
    std::optional<ApiVersions> apiVersion_ = ApiVersions::v2;
    std::string socketToken_;
};

}  // namespace kyrel
