#include "kyrel/platform/storage/CredentialStore.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel::platform {

namespace {

constexpr std::array<std::uint8_t, 5> kLegacyHeader = {'K', 'Y', 'C', 'S', 1};  // unbound format
// Bound; the earlier release kept the binding beside the file, so such a file may bring it along.
constexpr std::uint8_t kEarlierBoundFormat = 2;
constexpr std::uint8_t kBoundFormat = 3;  // bound; its binding is only ever in the settings file
constexpr std::array<std::uint8_t, 5> kHeader = {'K', 'Y', 'C', 'S', kBoundFormat};
constexpr std::size_t kGenerationSize = 8;
constexpr std::size_t kInstallationSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
constexpr std::size_t kMaxBindingSize = 4096;
constexpr std::string_view kPurpose = "kyrel credential store";
const char* const kStandardFileName = "credentials.bin";

void logCredentials(std::string_view text) {
    StoreLog::add("CredentialStore: " + std::string(text));
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

/// Seals `plain` under `key`; the result is prefix | nonce | ciphertext | tag, authenticated
/// together with `aad` (which holds the prefix and what the file is bound to).
std::optional<Bytes> seal(const Bytes& key, ByteView prefix, ByteView aad, const Bytes& plain) {
    Bytes nonce;
    try {
        nonce = crypto::randomBytes(kNonceSize);
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
    CipherContext c;
    if (!c.ctx) return std::nullopt;
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    const std::size_t cipherStart = out.size();
    out.resize(cipherStart + plain.size() + kTagSize);
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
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

/// Opens prefix | nonce | ciphertext | tag; nullopt when the key, the tag or `aad` does not match.
std::optional<Bytes> unseal(const Bytes& key, ByteView sealed, std::size_t prefixSize, ByteView aad) {
    if (sealed.size() < prefixSize + kNonceSize + kTagSize) return std::nullopt;
    const std::uint8_t* nonce = sealed.data() + prefixSize;
    const std::uint8_t* cipher = nonce + kNonceSize;
    const std::size_t cipherSize = sealed.size() - prefixSize - kNonceSize - kTagSize;
    const std::uint8_t* tag = cipher + cipherSize;
    CipherContext c;
    if (!c.ctx) return std::nullopt;
    Bytes plain(cipherSize);
    int len = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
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

/// Header and generation: the part of a file before the nonce.
Bytes filePrefix(std::uint64_t generation) {
    Bytes out(kHeader.begin(), kHeader.end());
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(generation >> shift));
    return out;
}

/// What a bound file is authenticated with: its prefix, the store's purpose and the installation.
Bytes boundData(ByteView prefix, ByteView installation) {
    Bytes aad(prefix.begin(), prefix.end());
    aad.insert(aad.end(), kPurpose.begin(), kPurpose.end());
    aad.insert(aad.end(), installation.begin(), installation.end());
    return aad;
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

// Guarded by storeMutex(StoreMutex::credentialStandard).
struct StandardState {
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
            return "the credential file does not open with this key (wrong key or damaged file, or a file "
                   "from "
                   "another installation)";
        case CredentialStatus::ioError:
            return "the credential file could not be read or written";
        case CredentialStatus::rolledBack:
            return "the credential file is older than the one last written here (an old copy put back); it "
                   "is "
                   "left untouched";
        case CredentialStatus::inUse:
            return "the folder of the credential file is in use by another process";
    }
    return "unknown status";
}

// ---- convenience -------------------------------------------------------------------------

CredentialStatus CredentialStore::setString(const std::string& key, std::string_view value) {
    return setData(key, asBytes(value));
}

std::optional<Bytes> CredentialStore::getData(const std::string& key) const {
    StoreLog log;  // its line reaches the host's sink under the stores' guard, as theirs do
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
    StoreLog log;  // what the new store logs reaches the host's sink after the lock
    std::lock_guard lock(storeMutex(StoreMutex::credentialStandard));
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
    std::lock_guard lock(storeMutex(StoreMutex::credentialStandard));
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

namespace {

// The answer to a call while the folder is not held; its reason is logged once, not at every call.
CredentialStatus refused(FolderLock::Status status, const std::string& error,
                         std::optional<std::string>& refusal) {
    const CredentialStatus answer =
        status == FolderLock::Status::inUse ? CredentialStatus::inUse : CredentialStatus::ioError;
    const std::string reason =
        answer == CredentialStatus::inUse
            ? describe(answer)
            : "the folder of the credential file cannot be locked (" + error + "); nothing is stored or read";
    if (refusal != reason) logCredentials(reason);
    refusal = reason;
    return answer;
}

}  // namespace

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

/// The installation id and the generation last written, kept in the settings file.
struct FileCredentialStore::Binding {
    Bytes installation;            // empty: none yet
    std::uint64_t generation = 0;  // of the newest file this store wrote or read

    bool exists() const { return installation.size() == kInstallationSize; }

    std::string encode() const {
        return nlohmann::json{{"installation", toHex(installation)}, {"generation", generation}}.dump() +
               "\n";
    }
    /// False when the text is not a binding record.
    bool decode(ByteView text) {
        auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!json.is_object() || !json.contains("installation") || !json["installation"].is_string() ||
            !json.contains("generation") || !json["generation"].is_number_unsigned())
            return false;
        auto id = fromHex(json["installation"].get<std::string>());
        if (!id || id->size() != kInstallationSize) return false;
        installation = std::move(*id);
        generation = json["generation"].get<std::uint64_t>();
        return true;
    }
};

FileCredentialStore::FileCredentialStore(std::filesystem::path path, SecretBytes key)
    : path_(std::move(path)), key_(std::move(key)) {
    fileName_ = path_.filename().string();
    bindingName_ = fileName_ + ".binding";
    recordKey_ = fileName_ + ".binding";
    folder_ = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    if (hasKey()) {  // a second process learns at once that the folder is taken
        StoreLog log;
        std::unique_lock<std::mutex> writing;
        holdLocked(writing, Access::read);
    }
}

FileCredentialStore::~FileCredentialStore() = default;

// Asked at every operation, so a refusal lasts only as long as its cause and the store follows the
// folder its path leads to now: one the host removed, made again or moved away is let go and the
// one there now taken. A read makes nothing (`notFound` without a folder: no items); a write makes
// the folder when missing and confirms the lock before anything is read, so the file and its
// binding are read under the lock they are written under. Once the folder is held, `writing`
// holds its writers' mutex: the stores of this process on the folder read, change and replace its
// files one at a time.
CredentialStatus FileCredentialStore::holdLocked(std::unique_lock<std::mutex>& writing, Access access) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
        writing = {};
        if (lock_ && !lock_->leadsHere(folder_)) lock_.reset();
        FolderLock::Status status = FolderLock::Status::ok;
        std::string error;
        if (!lock_) lock_ = FolderLock::acquire(folder_, access == Access::write, status, error);
        if (!lock_) {
            if (status == FolderLock::Status::missing) return CredentialStatus::notFound;
            // Nothing is read either: a store that cannot keep others out cannot tell its file and
            // the binding in the settings apart from what another process is writing.
            return refused(status, error, refusal_);
        }
        writing = std::unique_lock(lock_->writers());
        if (access == Access::write) {
            status = confirmLocked(error);
            if (status == FolderLock::Status::moved) continue;  // let go above; the new one is taken
            if (status != FolderLock::Status::ok) return refused(status, error, refusal_);
        }
        refusal_.reset();
        if (!settings_) settings_ = std::make_unique<FileKeyValueStore>(folder_);
        return CredentialStatus::ok;
    }
    writing = {};
    return refused(FolderLock::Status::failed, "the folder was replaced again and again", refusal_);
}

// Before a write: the folder at the path must still be the one held, and a lock file removed or
// replaced since is locked anew, or the write refused.
FolderLock::Status FileCredentialStore::confirmLocked(std::string& error) const {
    std::uint64_t epoch = 0;  // the file is read afresh at every operation anyway
    return lock_->confirm(folder_, epoch, error);
}

// Through the settings state that holds the folder held; nullopt when the path has left it.
std::optional<CredentialStatus> FileCredentialStore::recordLocked(const Binding& binding) const {
    bool moved = false;
    if (!settings_->setRecord(recordKey_, binding.encode(), *lock_, moved))
        return moved ? std::nullopt : std::optional(CredentialStatus::ioError);
    // The record beside the file, where the earlier release kept it, is no longer read.
    ::unlinkat(lock_->directory(), bindingName_.c_str(), 0);
    return CredentialStatus::ok;
}

// After holdLocked(); through the folder held, its binding included. Nullopt when the path has
// left that folder meanwhile: the call starts again on the folder there now.
std::optional<CredentialStatus> FileCredentialStore::loadLocked(Items& items, Binding& binding) const {
    // The binding lives in the settings file, so a credential file copied from another folder or
    // put back from an older copy does not bring its own along. A damaged record counts as none:
    // a bound file then does not open, and is refused below.
    bool moved = false;
    const std::optional<std::string> record = settings_->record(recordKey_, *lock_, moved);
    if (moved) return std::nullopt;
    bool earlier = false;  // the binding comes from beside the file, where the earlier release kept it
    if (record) {
        if (!binding.decode(asBytes(*record))) binding = Binding{};
    } else {
        // Only until the settings file holds the binding: this one is read once and moved there.
        FileReadResult beside = readWholeFileAt(lock_->directory(), bindingName_, kMaxBindingSize);
        if (beside.status == FileReadResult::Status::failed) return CredentialStatus::ioError;
        earlier = beside.status == FileReadResult::Status::ok && binding.decode(beside.bytes);
        if (!earlier) binding = Binding{};
    }

    FileReadResult file = readWholeFileAt(lock_->directory(), fileName_, kMaxFileSize);
    if (file.status == FileReadResult::Status::missing) return CredentialStatus::ok;  // no items yet
    if (file.status == FileReadResult::Status::tooLarge) return CredentialStatus::unreadable;
    if (file.status != FileReadResult::Status::ok) return CredentialStatus::ioError;
    const ByteView bytes(file.bytes);
    std::optional<Bytes> plain;
    bool migrate = false;  // a file of the earlier bound format, to be written in the current one
    if (bytes.size() >= kLegacyHeader.size() &&
        std::equal(kLegacyHeader.begin(), kLegacyHeader.end(), bytes.begin())) {
        // The earlier format carries no binding: trusted only until this store has bound itself.
        if (record || binding.exists()) {
            logCredentials(
                "a credential file of the earlier, unbound format took the bound one's place; it is "
                "left untouched");
            return CredentialStatus::unreadable;
        }
        plain = unseal(key_.bytes(), bytes, kLegacyHeader.size(),
                       ByteView(kLegacyHeader.data(), kLegacyHeader.size()));
    } else if (bytes.size() >= kHeader.size() + kGenerationSize &&
               std::equal(kHeader.begin(), kHeader.end() - 1, bytes.begin()) &&
               (bytes[4] == kBoundFormat || bytes[4] == kEarlierBoundFormat)) {
        const ByteView prefix = bytes.first(kHeader.size() + kGenerationSize);
        std::uint64_t generation = 0;
        for (std::size_t i = kHeader.size(); i < prefix.size(); ++i)
            generation = (generation << 8) | prefix[i];
        // A file written since the binding moved into the settings file never takes one from
        // beside it: whoever can put a file there can put a binding beside it too. (The format
        // byte is authenticated with the rest, so it cannot be turned back.)
        if (!binding.exists() || (earlier && bytes[4] == kBoundFormat)) {
            logCredentials(
                "the credential file belongs to another installation, or its binding record is gone; "
                "it is left untouched");
            return CredentialStatus::unreadable;
        }
        if (generation < binding.generation) {
            logCredentials(describe(CredentialStatus::rolledBack));
            return CredentialStatus::rolledBack;
        }
        plain = unseal(key_.bytes(), bytes, prefix.size(), boundData(prefix, binding.installation));
        // Newer than the record: written just before a crash kept the record from following.
        if (plain) binding.generation = generation;
        migrate = plain && bytes[4] == kEarlierBoundFormat;
    }
    if (!plain) return CredentialStatus::unreadable;
    bool decoded = items.decode(*plain);
    secureWipe(*plain);
    if (!decoded) return CredentialStatus::unreadable;
    if (migrate) {
        // A file of the earlier format opens with a binding from beside it only this once: it is
        // written again at once in the current format, and its binding moves into the settings.
        std::string error;
        const bool held = confirmLocked(error) == FolderLock::Status::ok;  // a read confirmed nothing yet
        if (held && storeLocked(items, binding) != CredentialStatus::ok && earlier &&
            recordLocked(binding) != CredentialStatus::ok)
            logCredentials("could not move the credential file's binding into the settings file");
    }
    return CredentialStatus::ok;
}

// After holdLocked() for a write, or a confirmLocked() that answered ok; through the folder held.
// Nullopt when the folder changed before anything was written (the path left it before a new
// binding was recorded, or the lock file was replaced before the file took its name): the call
// starts again from the hold, reading the files afresh.
std::optional<CredentialStatus> FileCredentialStore::storeLocked(const Items& items, Binding& binding) const {
    // A new installation records its id first, so the file it writes next is never one without it.
    if (!binding.exists()) {
        try {
            binding.installation = crypto::randomBytes(kInstallationSize);
        } catch (const crypto::CryptoError&) {
            logCredentials("could not write the credential file (the random generator failed)");
            return CredentialStatus::ioError;
        }
        binding.generation = 0;
        const auto recorded = recordLocked(binding);
        if (!recorded) return std::nullopt;
        if (*recorded != CredentialStatus::ok) {
            logCredentials("could not write the credential file (the settings file could not be written)");
            return CredentialStatus::ioError;
        }
    }
    const std::uint64_t generation = binding.generation + 1;
    const Bytes prefix = filePrefix(generation);
    Bytes plain = items.encode();
    std::optional<Bytes> sealed = seal(key_.bytes(), prefix, boundData(prefix, binding.installation), plain);
    secureWipe(plain);
    if (!sealed) return CredentialStatus::ioError;
    std::string error;
    switch (lock_->replaceFile(fileName_, *sealed, error)) {
        case FolderLock::Status::ok:
            break;
        case FolderLock::Status::replaced:
            return std::nullopt;
        default:
            logCredentials("could not write the credential file (" + error + ")");
            return CredentialStatus::ioError;
    }
    // The file is in place. A record left behind (a failure here, or a path that left the folder
    // since) is caught up at the next read: a file newer than its record opens. The record never
    // goes into another folder's settings, where it would refuse that folder's own file.
    binding.generation = generation;
    if (recordLocked(binding) != CredentialStatus::ok)
        logCredentials("could not record the credential file's generation");
    return CredentialStatus::ok;
}

// Runs `change` on the items of the folder held, read afresh under its lock, and writes them when
// it answers true. When the folder changes under the call (the path leads to another one now, or
// the lock file was replaced before the file took its name) the call starts again from the hold,
// on the folder there now, so its answer is that folder's: never one folder's file read or
// written with another's binding.
template <typename Change>
CredentialStatus FileCredentialStore::onItemsLocked(Access access, Change&& change) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::unique_lock<std::mutex> writing;
        Items items;
        Binding binding;
        if (auto status = holdLocked(writing, access); status != CredentialStatus::ok) return status;
        const auto loaded = loadLocked(items, binding);
        if (!loaded) continue;
        if (*loaded != CredentialStatus::ok) return *loaded;
        if (!change(items)) return CredentialStatus::ok;  // nothing to write
        if (const auto stored = storeLocked(items, binding)) return *stored;
    }
    return refused(FolderLock::Status::failed, "the folder changed again and again", refusal_);
}

CredentialStatus FileCredentialStore::setData(const std::string& key, ByteView value) {
    if (!hasKey()) return CredentialStatus::noKey;
    if (inherited()) return CredentialStatus::inUse;
    StoreLog log;  // lines go to the host's sink once the mutexes are let go
    std::lock_guard lock(mutex_);
    return onItemsLocked(Access::write, [&](Items& items) {
        Bytes& slot = items.map[key];
        secureWipe(slot);
        slot.assign(value.begin(), value.end());
        return true;
    });
}

CredentialResult FileCredentialStore::read(const std::string& key) const {
    if (!hasKey()) return {CredentialStatus::noKey, {}};
    if (inherited()) return {CredentialStatus::inUse, {}};
    StoreLog log;
    std::lock_guard lock(mutex_);
    CredentialResult result;
    const CredentialStatus status = onItemsLocked(Access::read, [&](Items& items) {
        if (auto it = items.map.find(key); it != items.map.end()) result = {CredentialStatus::ok, it->second};
        return false;
    });
    if (status != CredentialStatus::ok) return {status, {}};
    return result;
}

CredentialStatus FileCredentialStore::remove(const std::string& key) {
    if (!hasKey()) return CredentialStatus::noKey;
    if (inherited()) return CredentialStatus::inUse;
    StoreLog log;
    std::lock_guard lock(mutex_);
    {
        // Without a folder there is nothing to remove, and nothing is made.
        std::unique_lock<std::mutex> writing;
        if (auto status = holdLocked(writing, Access::read); status != CredentialStatus::ok)
            return status == CredentialStatus::notFound ? CredentialStatus::ok : status;
    }
    return onItemsLocked(Access::write, [&](Items& items) {
        auto it = items.map.find(key);
        if (it == items.map.end()) return false;
        secureWipe(it->second);
        items.map.erase(it);
        return true;
    });
}

}  // namespace kyrel::platform
