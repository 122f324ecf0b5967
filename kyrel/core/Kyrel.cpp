#include "kyrel/core/Kyrel.h"

#include <fstream>
#include <iterator>

#include <openssl/x509.h>

#include "kyrel/base/Log.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/KyrelService_ApiV2.h"
#include "kyrel/core/SessionVideos.h"
#include "kyrel/net/NativeSocket.h"
#include "kyrel/net/ServiceManager.h"
#include "kyrel/platform/device/ResourceBundle.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel {

namespace {

std::shared_ptr<Kyrel>& instanceSlot(Kyrel* created = nullptr) {
    static auto* p = new std::shared_ptr<Kyrel>(created);
    return *p;
}

// False when the store keeps its file in a folder that is missing and cannot be made; finding
// out leaves nothing behind.
bool storageFolderCanBeMade(const platform::CredentialStore& store) {
    const auto* file = dynamic_cast<const platform::FileCredentialStore*>(&store);
    if (!file) return true;
    const auto folder = file->path().parent_path();
    if (platform::folderIdentity(folder)) return true;
    if (const auto problem = platform::folderCouldBeMade(folder)) {
        logLine("the storage folder cannot be made (" + *problem + ")");
        return false;
    }
    return true;
}

bool isOneDerCertificate(const Bytes& bytes) {
    const unsigned char* p = bytes.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    if (!certificate) return false;
    const bool whole = p == bytes.data() + bytes.size();
    X509_free(certificate);
    return whole;
}

}  // namespace

Kyrel::Kyrel() = default;

Kyrel& Kyrel::sharedInstance() {
    static Kyrel* instance = [] {
        auto* created = new Kyrel;
        instanceSlot(created);
        return created;
    }();
    return *instance;
}

std::optional<std::filesystem::path> Kyrel::bundle() const {
    // Only the resource locator decides: a Kyrel.bundle folder in the current directory could
    // have been planted there to replace layouts and trust anchors.
    return platform::ResourceBundle::location();
}

void Kyrel::setStorageFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = folder.empty() ? folder : std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    std::optional<SecretBytes> key;
    {
        std::lock_guard lock(mutex_);
        key = credentialKey_;
        storageFolderChosen_ = !absolute.empty();  // an empty path goes back to the default
        credentialKeyPending_ = false;
    }
    platform::KeyValueStore::setDefaultFolder(absolute);
    // Both stores reopen in the new folder: otherwise a store opened before this call (or a key
    // given before it) would keep writing to the old one.
    platform::KeyValueStore::setStandard(nullptr);
    if (key) platform::CredentialStore::setStandardKey(std::move(*key));
}

void Kyrel::setCredentialStoreKey(SecretBytes key) {
    bool folderChosen = false;
    {
        std::lock_guard lock(mutex_);
        credentialKey_ = key;
        folderChosen = storageFolderChosen_;
        credentialKeyPending_ = !folderChosen;
    }
    if (folderChosen) platform::CredentialStore::setStandardKey(std::move(key));
}

bool Kyrel::credentialStoreReady(const Completion& completion) const {
    {
        // Opened under the lock, so a second start at the same moment finds the store open. What
        // the store logs as it opens ("in use", "cannot be locked") is held back until the lock is
        // let go: the host's sink may call the facade, which takes it again.
        platform::StoreLog log;
        std::lock_guard lock(mutex_);
        if (credentialKeyPending_ && credentialKey_) platform::CredentialStore::setStandardKey(*credentialKey_);
        credentialKeyPending_ = false;
    }
    // Reading an item nobody stores opens the whole file: it tells whether the store can keep
    // this session's password and tokens, without handing any of them out.
    const auto store = platform::CredentialStore::standard();
    switch (store->read("kyrel.startup-check").status) {
        case platform::CredentialStatus::ok:
            return true;
        case platform::CredentialStatus::notFound:
            // Also the answer without a folder, which only the first write makes: one that cannot
            // be made (a link to nowhere, a read-only parent) would keep nothing of the session.
            if (!storageFolderCanBeMade(*store)) break;
            return true;
        case platform::CredentialStatus::noKey:
            completion(std::nullopt, NetworkError{StartError::credentialStoreKeyMissing,
                                                  "Credential store key missing"});
            return false;
        case platform::CredentialStatus::unreadable:
            completion(std::nullopt, NetworkError{StartError::credentialStoreKeyMismatch,
                                                  "Credential store key does not match"});
            return false;
        case platform::CredentialStatus::rolledBack:  // an older copy of the file: refused, kept
        case platform::CredentialStatus::inUse:       // another process holds the folder
        case platform::CredentialStatus::ioError:
            break;
    }
    completion(std::nullopt, NetworkError{StartError::credentialStoreUnavailable, "Credential store unavailable"});
    return false;
}

void Kyrel::setDelegate(std::weak_ptr<KyrelDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void Kyrel::setMRZDelegate(std::weak_ptr<mrzInfoDelegate> delegate) {
    std::lock_guard lock(mutex_);
    mrzInfoDelegate_ = std::move(delegate);
}

void Kyrel::removeDelegate() {
    std::lock_guard lock(mutex_);
    delegate_.reset();
}

void Kyrel::removeMRZDelegate() {
    std::lock_guard lock(mutex_);
    mrzInfoDelegate_.reset();
}

void Kyrel::removeDelegates() {
    std::lock_guard lock(mutex_);
    delegate_.reset();
    mrzInfoDelegate_.reset();
}

std::shared_ptr<KyrelDelegate> Kyrel::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<mrzInfoDelegate> Kyrel::mrzDelegate() const {
    std::lock_guard lock(mutex_);
    return mrzInfoDelegate_.lock();
}

void Kyrel::setUploadSource(UploadSource uploadSource) {
    ClientUtility::shared().setUploadSource(std::string(rawValue(uploadSource)));
}

void Kyrel::setUploadSource(const std::string& uploadSource) {
    ClientUtility::shared().setUploadSource(uploadSource);
}

void Kyrel::setSharedSecret(const std::string& cryptoKey) {
    ClientUtility::shared().setCryptoKey(cryptoKey);
}

void Kyrel::setSSLPinning(const std::string& certificate) {
    {
        std::lock_guard lock(mutex_);
        isSSLEnabled_ = false;
    }
    std::ifstream file(certificate, std::ios::binary);
    if (!file)
        throw std::filesystem::filesystem_error("cannot read the certificate file", certificate,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw std::filesystem::filesystem_error("cannot read the certificate file", certificate,
                                                std::make_error_code(std::errc::io_error));
    if (!isOneDerCertificate(bytes)) throw KyrelErrorFactory::sslCertificateFormat();
    std::lock_guard lock(mutex_);
    sslCertificate_ = certificate;
    isSSLEnabled_ = true;
}

bool Kyrel::isSSLEnabled() const {
    std::lock_guard lock(mutex_);
    return isSSLEnabled_;
}

std::optional<std::string> Kyrel::sslCertificate() const {
    std::lock_guard lock(mutex_);
    return sslCertificate_;
}

void Kyrel::setNetworkLimits(const NetworkLimits& limits) {
    // The shared client holds them; the push channel reads them from there at each connect.
    ServiceManager::shared().NL.setLimits(limits);
}

NetworkLimits Kyrel::networkLimits() const {
    return ServiceManager::shared().NL.limits();
}

std::shared_ptr<KyrelService> Kyrel::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

std::optional<CustomerRequestModel> Kyrel::customer() const {
    std::lock_guard lock(mutex_);
    return customer_;
}

void Kyrel::disconnectFromSocket() {
    auto current = service();
    if (!current || ClientUtility::shared().apiVersion() != ApiVersions::v2) return;
    auto v2 = std::dynamic_pointer_cast<KyrelService_ApiV2>(current->api());
    if (!v2) return;
    v2->disconnectFromSocket();
    jxWebsocket::shared().disconnectWS();
}

void Kyrel::resetForTesting() {
    std::shared_ptr<KyrelService> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(service_, nullptr);
        delegate_.reset();
        mrzInfoDelegate_.reset();
        customer_.reset();
        sslCertificate_.reset();
        isSSLEnabled_ = false;
        credentialKey_.reset();
        credentialKeyPending_ = false;
    }
    if (old)
        if (auto v2 = std::dynamic_pointer_cast<KyrelService_ApiV2>(old->api())) v2->disconnectFromSocket();
    SessionVideos::removeAll();
}

}  // namespace kyrel
