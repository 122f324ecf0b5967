/*
 * Persists the client info of a start and reads it back. Plain settings go to the standard
 * key-value store through UserDefaultUtility. The password and the SDK token go to the credential
 * store through saveSecret and readSecret. Session settings live in the shared ClientUtility
 * behind one mutex. saveClientInfo either decodes a customer token through parseJWT and passes the
 * profile to CustomerUtility, or stores a key and password; then it stores the API version and
 * document data. Reading back reduces a stored address that holds an API path to its scheme and
 * host.
 */
#include "kyrel/core/ClientUtility.h"

#include "kyrel/base/Log.h"
#include "kyrel/core/CustomerToken.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel {

namespace {

using platform::CredentialStatus;
using platform::CredentialStore;
using platform::KeyValueStore;

// An absent value removes the key. A failed store call is only logged, with the status description
// and never the value, and the caller is not told.
void saveSecret(const std::optional<std::string>& value, const std::string& key) {
    platform::StoreLog log;  // a store line: the host's sink may call the stores back
    auto store = CredentialStore::standard();
    const auto status = value ? store->setString(key, *value) : store->remove(key);
    if (status != CredentialStatus::ok)
        platform::StoreLog::add(std::string("ClientUtility: credential store: ") +
                                platform::describe(status));
}

std::optional<std::string> readSecret(const std::string& key) {
    return CredentialStore::standard()->getString(key);
}

// scheme://authority[/...]: the scheme and the host[:port] of an address, or none when either
// is missing. User info before "@" is dropped.
std::optional<std::string> schemeAndHost(const std::string& address) {
    // Finds the first "://". A separator at position 0 means an empty scheme, which is rejected.
    const auto sep = address.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    const std::string scheme = address.substr(0, sep);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = scheme[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) return std::nullopt;
    }
    const auto start = sep + 3;
    // The authority runs from just after "://" to the first '/', '?' or '#', or to the end of the
    // text.
    auto end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    std::string authority = address.substr(start, end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // An empty authority, or one that is only a port such as ":8080", has no host and is rejected.
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    if (authority.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    return scheme + "://" + authority;
}

}  // namespace

// The API version arrives as a plain value, so these constructors always store one; only the
// default constructor leaves it absent.
ClientInfoModel::ClientInfoModel(std::optional<std::string> serverURL_, std::optional<std::string> appToken_,
                                 ApiVersions apiVersion_, const std::optional<CustomerRequestModel>&,
                                 std::optional<NviModel> nviData_)
    : serverURL(std::move(serverURL_)),
      appToken(std::move(appToken_)),
      nviData(std::move(nviData_)),
      apiVersion(apiVersion_) {}

ClientInfoModel::ClientInfoModel(std::optional<std::string> serverURL_, std::optional<std::string> appKey_,
                                 std::optional<std::string> appPwd_, ApiVersions apiVersion_,
                                 const std::optional<CustomerRequestModel>&, std::optional<NviModel> nviData_)
    : serverURL(std::move(serverURL_)),
      appKey(std::move(appKey_)),
      appPwd(std::move(appPwd_)),
      nviData(std::move(nviData_)),
      apiVersion(apiVersion_) {}

// The store is flushed after every call, removals included.
void UserDefaultUtility::saveToUserDefault(const std::optional<std::string>& value, const std::string& key) {
    auto store = KeyValueStore::standard();
    if (value)
        store->setString(key, *value);
    else
        store->remove(key);
    store->synchronize();
}

std::optional<std::string> UserDefaultUtility::getUserDefaultForKey(const std::string& key) {
    return KeyValueStore::standard()->getString(key);
}

// Never deleted, so the mutex and settings outlive any static destructor that might still call in.
ClientUtility& ClientUtility::shared() {
    static auto* p = new ClientUtility;
    return *p;
}

// Each getter returns a copy taken under the lock, so a caller never reads a value while a setter
// is replacing it.
std::string ClientUtility::lang() const {
    std::lock_guard lock(mutex_);
    return lang_;
}
void ClientUtility::setLang(std::string lang) {
    std::lock_guard lock(mutex_);
    lang_ = std::move(lang);
}
std::optional<std::string> ClientUtility::cryptoKey() const {
    std::lock_guard lock(mutex_);
    return cryptoKey_;
}
void ClientUtility::setCryptoKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    cryptoKey_ = std::move(key);
}
std::string ClientUtility::uploadSource() const {
    std::lock_guard lock(mutex_);
    return uploadSource_;
}
void ClientUtility::setUploadSource(std::string source) {
    std::lock_guard lock(mutex_);
    uploadSource_ = std::move(source);
}
std::string ClientUtility::nfcBlankIcon() const {
    std::lock_guard lock(mutex_);
    return nfcBlankIcon_;
}
std::string ClientUtility::nfcReadIcon() const {
    std::lock_guard lock(mutex_);
    return nfcReadIcon_;
}
// Both glyphs are replaced within a single lock hold.
void ClientUtility::setNfcIcons(std::string readIcon, std::string blankIcon) {
    std::lock_guard lock(mutex_);
    nfcReadIcon_ = std::move(readIcon);
    nfcBlankIcon_ = std::move(blankIcon);
}
std::optional<ApiVersions> ClientUtility::apiVersion() const {
    std::lock_guard lock(mutex_);
    return apiVersion_;
}
void ClientUtility::setApiVersion(std::optional<ApiVersions> version) {
    std::lock_guard lock(mutex_);
    apiVersion_ = version;
}
std::string ClientUtility::socketToken() const {
    std::lock_guard lock(mutex_);
    return socketToken_;
}
void ClientUtility::setSocketToken(std::string token) {
    std::lock_guard lock(mutex_);
    socketToken_ = std::move(token);
}

// Must restore the same values as the member initialisers in the header; the two lists have to be
// kept in step.
void ClientUtility::resetForTesting() {
    std::lock_guard lock(mutex_);
    lang_ = "tr";
    cryptoKey_.reset();
    uploadSource_ = "KYC";
    nfcBlankIcon_ = "\u26AA\uFE0F";
    nfcReadIcon_ = "\U0001F7E2";
    apiVersion_ = ApiVersions::v2;
    socketToken_.clear();
}

bool ClientUtility::saveClientInfo(const ClientInfoModel& model, const std::optional<NviModel>& nviData) {
    // The address is written before the token is checked, so a token that fails to decode still
    // leaves this address stored. An absent address removes the stored one.
    UserDefaultUtility::saveToUserDefault(model.serverURL, ClientConstants::serverURL);
    if (model.appToken) {
        // Decoding follows the session's current API version, so that version must be set before
        // this call.
        auto profile = parseJWT(*model.appToken);
        if (!profile) {
            logLine("ClientUtility: Customer JWT token must be provided");
            return false;
        }
        CustomerUtility::shared().saveCustomerTokenInfo(*profile);
        // The token goes to the credential store as the SDK token, with the company id from the
        // decoded profile.
        saveSDKLoginInfo(ClientLoginResponseModel{model.appToken, std::nullopt, profile->companyID});
    } else {
        // Credential form. An absent key or password removes the stored one.
        UserDefaultUtility::saveToUserDefault(model.appKey, ClientConstants::appKey);
        saveSecret(model.appPwd, ClientConstants::appPwd);
    }
    std::optional<std::string> version;
    // With no API version the stored key is removed rather than kept.
    if (model.apiVersion) version = std::string(rawValue(*model.apiVersion));
    UserDefaultUtility::saveToUserDefault(version, ClientConstants::apiVersion);
    if (nviData) {
        // Each absent document field removes its key.
        UserDefaultUtility::saveToUserDefault(nviData->dateOfBirth, ClientConstants::dateOfBirth);
        UserDefaultUtility::saveToUserDefault(nviData->dateOfExpire, ClientConstants::dateOfExpire);
        UserDefaultUtility::saveToUserDefault(nviData->documentNo, ClientConstants::documentNo);
        CustomerUtility::shared().setNviData(*nviData);
    }
    return true;
}

std::optional<CustomerResponseModel> ClientUtility::parseJWT(const std::string& bodyJWT) const {
    auto claims = parseCustomerToken(bodyJWT, apiVersion());
    if (!claims) return std::nullopt;
    CustomerResponseModel profile;
    profile.id = claims->customer_id;
    profile.companyID = claims->company_id;
    profile.token = bodyJWT;
    // The rule lists are set to empty lists rather than left absent.
    profile.rules = std::vector<KYCRuleModel>{};
    profile.missingRules = std::vector<KYCRuleModel>{};
    return profile;
}

std::optional<std::string> ClientUtility::storedServerURL() {
    // A missing key reads as the empty text. That text holds no "/api/v", so it is returned as is.
    auto address = UserDefaultUtility::getUserDefaultForKey(ClientConstants::serverURL).value_or("");
    if (address.find("/api/v") == std::string::npos) return address;
    auto reduced = schemeAndHost(address);
    if (!reduced) logLine("ClientUtility: Server URL wrong");
    return reduced;
}

StoredClientInfo ClientUtility::retriveClientInfo() const {
    StoredClientInfo info;
    info.serverURL = storedServerURL();
    // When the address fails its check, every other field stays empty or absent.
    if (!info.serverURL) return info;
    info.appKey = UserDefaultUtility::getUserDefaultForKey(ClientConstants::appKey).value_or("");
    // A missing password reads as the empty text.
    info.appPwd = readSecret(ClientConstants::appPwd).value_or("");
    info.name = UserDefaultUtility::getUserDefaultForKey(ClientConstants::name);
    info.email = UserDefaultUtility::getUserDefaultForKey(ClientConstants::email);
    info.phone = UserDefaultUtility::getUserDefaultForKey(ClientConstants::phone);
    info.idCardNumber = UserDefaultUtility::getUserDefaultForKey(ClientConstants::idCardNumber);
    return info;
}

// An absent token or company id removes the stored key.
void ClientUtility::saveSDKLoginInfo(const ClientLoginResponseModel& model) {
    saveSecret(model.token, ClientConstants::sdkToken);
    UserDefaultUtility::saveToUserDefault(model.companyID, ClientConstants::companyID);
}

ClientLoginResponseModel ClientUtility::retrieveSDKLoginInfo() const {
    ClientLoginResponseModel info;
    info.token = readSecret(ClientConstants::sdkToken).value_or("");
    info.companyID = UserDefaultUtility::getUserDefaultForKey(ClientConstants::companyID).value_or("");
    return info;
}

}  // namespace kyrel
