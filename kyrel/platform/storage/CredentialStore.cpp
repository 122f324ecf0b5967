#include "kyrel/platform/storage/CredentialStore.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel::platform {

namespace {

constexpr std::array<std::uint8_t, 5> kHeader = {'K', 'Y', 'C', 'S', 1};  // magic and format
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
const char* const kStandardFileName = "credentials.bin";

void logCredentials(std::string_view text) {
    logLine("CredentialStore: " + std::string(text));
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

/// Seals `plain` under `key`; the result is header | nonce | ciphertext | tag.
std::optional<Bytes> seal(const Bytes& key, const Bytes& plain) {
    Bytes nonce = crypto::randomBytes(kNonceSize);
    CipherContext c;
    if (!c.ctx) return std::nullopt;
    Bytes out(kHeader.begin(), kHeader.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    const std::size_t cipherStart = out.size();
    out.resize(cipherStart + plain.size() + kTagSize);
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, kHeader.data(), kHeader.size()) != 1 ||
        EVP_EncryptUpdate(c.ctx, out.data() + cipherStart, &len, plain.data(),
                          static_cast<int>(plain.size())) != 1) {
        return std::nullopt;
    }
    total = len;
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + cipherStart + total, &len) != 1) return std::nullopt;
    total += len;
    if (static_cast<std::size_t>(total) != plain.size()) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + cipherStart + total) != 1) {
        return std::nullopt;
    }
    return out;
}

/// Opens a sealed file; nullopt when the header, the key or the tag does not match.
std::optional<Bytes> unseal(const Bytes& key, const Bytes& sealed) {
    if (sealed.size() < kHeader.size() + kNonceSize + kTagSize) return std::nullopt;
    if (!std::equal(kHeader.begin(), kHeader.end(), sealed.begin())) return std::nullopt;
    const std::uint8_t* nonce = sealed.data() + kHeader.size();
    const std::uint8_t* cipher = nonce + kNonceSize;
    const std::size_t cipherSize = sealed.size() - kHeader.size() - kNonceSize - kTagSize;
    const std::uint8_t* tag = cipher + cipherSize;
    CipherContext c;
    if (!c.ctx) return std::nullopt;
    Bytes plain(cipherSize);
    int len = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, kHeader.data(), kHeader.size()) != 1 ||
        EVP_DecryptUpdate(c.ctx, plain.data(), &len, cipher, static_cast<int>(cipherSize)) != 1) {
        secureWipe(plain);
        return std::nullopt;
    }
    total = len;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<std::uint8_t*>(tag)) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, plain.data() + total, &len) != 1) {
        secureWipe(plain);  // unauthenticated output is never used
        return std::nullopt;
    }
    return plain;
}

void putLength(Bytes& out, std::size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
}

bool takeLength(ByteView in, std::size_t& at, std::size_t& n) {
    if (in.size() - at < 4) return false;
    n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | in[at + i];
    at += 4;
    return true;
}

struct StandardState {
    std::mutex mutex;
    std::shared_ptr<CredentialStore> store;
};
StandardState& standardState() {
    static auto* state = new StandardState;
    return *state;
}

}  // namespace

const char* describe(CredentialStatus status) {
    switch (status) {
        case CredentialStatus::ok:
            return "ok";
        case CredentialStatus::notFound:
            return "no such item";
        case CredentialStatus::noKey:
            return "no 32-byte key was supplied; credentials are neither stored nor read";
        case CredentialStatus::unreadable:
            return "the credential file does not open with this key (wrong key or damaged file)";
        case CredentialStatus::ioError:
            return "the credential file could not be read or written";
    }
    return "unknown status";
}

// ---- convenience -------------------------------------------------------------------------

CredentialStatus CredentialStore::setString(const std::string& key, std::string_view value) {
    return setData(key, asBytes(value));
}

std::optional<Bytes> CredentialStore::getData(const std::string& key) const {
    CredentialResult result = read(key);
    if (result.ok()) return std::move(result.value);
    if (result.status != CredentialStatus::notFound) logCredentials(describe(result.status));
    return std::nullopt;
}

std::optional<std::string> CredentialStore::getString(const std::string& key) const {
    auto bytes = getData(key);
    if (!bytes) return std::nullopt;
    std::string text = toString(*bytes);
    secureWipe(*bytes);
    return text;
}

std::shared_ptr<CredentialStore> CredentialStore::standard() {
    auto& state = standardState();
    std::lock_guard lock(state.mutex);
    if (!state.store) {
        state.store = std::make_shared<FileCredentialStore>(
            KeyValueStore::defaultFolder() / kStandardFileName, SecretBytes{});
    }
    return state.store;
}

void CredentialStore::setStandardKey(SecretBytes key) {
    setStandard(std::make_shared<FileCredentialStore>(KeyValueStore::defaultFolder() / kStandardFileName,
                                                      std::move(key)));
}

void CredentialStore::setStandard(std::shared_ptr<CredentialStore> store) {
    auto& state = standardState();
    std::lock_guard lock(state.mutex);
    state.store = std::move(store);
}

// ---- in memory ---------------------------------------------------------------------------

InMemoryCredentialStore::~InMemoryCredentialStore() {
    for (auto& [key, value] : items_) secureWipe(value);
}

CredentialStatus InMemoryCredentialStore::setData(const std::string& key, ByteView value) {
    std::lock_guard lock(mutex_);
    Bytes& slot = items_[key];
    secureWipe(slot);
    slot.assign(value.begin(), value.end());
    return CredentialStatus::ok;
}

CredentialResult InMemoryCredentialStore::read(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return {};
    return {CredentialStatus::ok, it->second};
}

CredentialStatus InMemoryCredentialStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it != items_.end()) {
        secureWipe(it->second);
        items_.erase(it);
    }
    return CredentialStatus::ok;
}

// ---- file --------------------------------------------------------------------------------

/// The decrypted items; wiped when dropped.
struct FileCredentialStore::Items {
    std::map<std::string, Bytes> map;
    ~Items() {
        for (auto& [key, value] : map) secureWipe(value);
    }

    Bytes encode() const {
        Bytes out;
        putLength(out, map.size());
        for (const auto& [key, value] : map) {
            putLength(out, key.size());
            out.insert(out.end(), key.begin(), key.end());
            putLength(out, value.size());
            out.insert(out.end(), value.begin(), value.end());
        }
        return out;
    }

    bool decode(ByteView in) {
        std::size_t at = 0;
        std::size_t count = 0;
        if (!takeLength(in, at, count)) return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t keySize = 0;
            std::size_t valueSize = 0;
            if (!takeLength(in, at, keySize) || in.size() - at < keySize) return false;
            std::string key(in.begin() + at, in.begin() + at + keySize);
            at += keySize;
            if (!takeLength(in, at, valueSize) || in.size() - at < valueSize) return false;
            if (map.count(key)) return false;  // a well-formed file never repeats a key
            map.emplace(std::move(key), Bytes(in.begin() + at, in.begin() + at + valueSize));
            at += valueSize;
        }
        return at == in.size();
    }
};

FileCredentialStore::FileCredentialStore(std::filesystem::path path, SecretBytes key)
    : path_(std::move(path)), key_(std::move(key)) {}

CredentialStatus FileCredentialStore::loadLocked(Items& items) const {
    FileReadResult file = readWholeFile(path_, kMaxFileSize);
    if (file.status == FileReadResult::Status::missing) return CredentialStatus::ok;  // no items yet
    if (file.status == FileReadResult::Status::tooLarge) return CredentialStatus::unreadable;
    if (file.status != FileReadResult::Status::ok) return CredentialStatus::ioError;
    std::optional<Bytes> plain = unseal(key_.bytes(), file.bytes);
    if (!plain) return CredentialStatus::unreadable;
    bool decoded = items.decode(*plain);
    secureWipe(*plain);
    return decoded ? CredentialStatus::ok : CredentialStatus::unreadable;
}

CredentialStatus FileCredentialStore::storeLocked(const Items& items) {
    Bytes plain = items.encode();
    std::optional<Bytes> sealed = seal(key_.bytes(), plain);
    secureWipe(plain);
    if (!sealed) return CredentialStatus::ioError;
    std::optional<std::string> error;
    if (path_.has_parent_path()) error = ensurePrivateFolder(path_.parent_path());
    if (!error) error = writeFileAtomically(path_, *sealed, 0600);
    if (error) {
        logCredentials("could not write the credential file (" + *error + ")");
        return CredentialStatus::ioError;
    }
    return CredentialStatus::ok;
}

CredentialStatus FileCredentialStore::setData(const std::string& key, ByteView value) {
    if (!hasKey()) return CredentialStatus::noKey;
    std::lock_guard lock(mutex_);
    Items items;
    if (auto status = loadLocked(items); status != CredentialStatus::ok) return status;
    Bytes& slot = items.map[key];
    secureWipe(slot);
    slot.assign(value.begin(), value.end());
    return storeLocked(items);
}

CredentialResult FileCredentialStore::read(const std::string& key) const {
    if (!hasKey()) return {CredentialStatus::noKey, {}};
    std::lock_guard lock(mutex_);
    Items items;
    if (auto status = loadLocked(items); status != CredentialStatus::ok) return {status, {}};
    auto it = items.map.find(key);
    if (it == items.map.end()) return {};
    return {CredentialStatus::ok, it->second};
}

CredentialStatus FileCredentialStore::remove(const std::string& key) {
    if (!hasKey()) return CredentialStatus::noKey;
    std::lock_guard lock(mutex_);
    Items items;
    if (auto status = loadLocked(items); status != CredentialStatus::ok) return status;
    auto it = items.map.find(key);
    if (it == items.map.end()) return CredentialStatus::ok;
    secureWipe(it->second);
    items.map.erase(it);
    return storeLocked(items);
}

}  // namespace kyrel::platform
