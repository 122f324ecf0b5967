#include "kyrel/platform/storage/KeyValueStore.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "kyrel/base/Base64.h"
#include "kyrel/base/Log.h"
#include "kyrel/base/Utf8.h"
#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::platform {

namespace {

constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;
const char* const kDataMember = "data";  // byte values are stored as {"data": "<base64>"}
const char* const kInUseText = "the folder is in use by another process";
const char* const kInheritedText = "the folder belongs to the parent process; changes will not be written";

// Guarded by storeMutex(StoreMutex::keyValueStandard).
struct StandardState {
    std::filesystem::path folder;
    std::shared_ptr<KeyValueStore> store;
};
StandardState& standardState() {
    static auto* state = new StandardState;
    return *state;
}

void logStore(const std::string& text) {
    StoreLog::add("KeyValueStore: " + text);
}

nlohmann::json toJson(const StoredValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Bytes>) {
                return nlohmann::json{{kDataMember, base64Encode(v)}};
            } else {
                return nlohmann::json(v);
            }
        },
        value);
}

std::optional<StoredValue> fromJson(const nlohmann::json& json) {
    switch (json.type()) {
        case nlohmann::json::value_t::string:
            return StoredValue(json.get<std::string>());
        case nlohmann::json::value_t::boolean:
            return StoredValue(json.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return StoredValue(json.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto v = json.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return StoredValue(static_cast<std::int64_t>(v));
        }
        case nlohmann::json::value_t::number_float:
            return StoredValue(json.get<double>());
        case nlohmann::json::value_t::object: {
            if (json.size() != 1 || !json.contains(kDataMember) || !json[kDataMember].is_string()) {
                return std::nullopt;
            }
            auto bytes = base64Decode(json[kDataMember].get<std::string>());
            if (!bytes) return std::nullopt;
            return StoredValue(std::move(*bytes));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---- typed access ------------------------------------------------------------------------

bool KeyValueStore::isStorable(const StoredValue& value) {
    if (auto* text = std::get_if<std::string>(&value)) return isValidUtf8(*text);
    if (auto* number = std::get_if<double>(&value)) return std::isfinite(*number);
    return true;
}

template <typename T>
static std::optional<T> typed(const std::optional<StoredValue>& value) {
    if (!value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*value)) return *v;
    return std::nullopt;
}

std::optional<std::string> KeyValueStore::getString(const std::string& key) const {
    return typed<std::string>(value(key));
}
std::optional<std::int64_t> KeyValueStore::getInt(const std::string& key) const {
    return typed<std::int64_t>(value(key));
}
std::optional<bool> KeyValueStore::getBool(const std::string& key) const {
    return typed<bool>(value(key));
}
std::optional<double> KeyValueStore::getDouble(const std::string& key) const {
    auto v = value(key);
    if (auto i = typed<std::int64_t>(v)) return static_cast<double>(*i);
    return typed<double>(v);
}
std::optional<Bytes> KeyValueStore::getData(const std::string& key) const {
    return typed<Bytes>(value(key));
}

bool KeyValueStore::setString(const std::string& key, std::string_view value) {
    return setValue(key, std::string(value));
}
bool KeyValueStore::setInt(const std::string& key, std::int64_t value) {
    return setValue(key, value);
}
bool KeyValueStore::setBool(const std::string& key, bool value) {
    return setValue(key, value);
}
bool KeyValueStore::setDouble(const std::string& key, double value) {
    return setValue(key, value);
}
bool KeyValueStore::setData(const std::string& key, ByteView value) {
    return setValue(key, Bytes(value.begin(), value.end()));
}

// ---- standard store and folder -----------------------------------------------------------

std::filesystem::path KeyValueStore::defaultFolder() {
    {
        std::lock_guard lock(storeMutex(StoreMutex::keyValueStandard));
        if (!standardState().folder.empty()) return standardState().folder;
    }
    if (auto folder = xdgFolder("XDG_CONFIG_HOME", ".config")) return *folder;
    // Without a home there is no safe default; never fall back to the current directory.
    return std::filesystem::path("/nonexistent/kyrel");
}

void KeyValueStore::setDefaultFolder(std::filesystem::path folder) {
    std::lock_guard lock(storeMutex(StoreMutex::keyValueStandard));
    standardState().folder = std::move(folder);
}

std::shared_ptr<KeyValueStore> KeyValueStore::standard() {
    auto& state = standardState();
    {
        std::lock_guard lock(storeMutex(StoreMutex::keyValueStandard));
        if (state.store) return state.store;
    }
    auto created = std::make_shared<FileKeyValueStore>(defaultFolder());
    std::lock_guard lock(storeMutex(StoreMutex::keyValueStandard));
    if (!state.store) state.store = std::move(created);  // a concurrent first use may have won
    return state.store;
}

void KeyValueStore::setStandard(std::shared_ptr<KeyValueStore> store) {
    std::lock_guard lock(storeMutex(StoreMutex::keyValueStandard));
    standardState().store = std::move(store);
}

// ---- in memory ---------------------------------------------------------------------------

std::optional<StoredValue> InMemoryKeyValueStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool InMemoryKeyValueStore::setValue(const std::string& key, StoredValue value) {
    if (!isValidUtf8(key) || !isStorable(value)) return false;
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    return true;
}

void InMemoryKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

std::vector<std::string> InMemoryKeyValueStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : values_) out.push_back(key);
    return out;
}

// ---- file --------------------------------------------------------------------------------

/// The state of one folder's file, shared by the instances of one process on that folder.
struct FileKeyValueStore::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(std::filesystem::path folder, std::optional<FileIdentity> identity)
        : folder(std::move(folder)), path(this->folder / kFileName), identity(identity) {}

    /// The state of `folder` for this process: the one every path to that folder shares, or one of
    /// its own while the folder cannot be made (it joins the folder's once it can).
    static std::shared_ptr<Shared> forFolder(std::filesystem::path folder);
    /// The states of this process by folder; guarded by storeMutex(StoreMutex::keyValueFolders).
    static std::map<FileIdentity, std::weak_ptr<Shared>>& registry();
    /// Runs `op` on the state with its mutex held, once the folder was asked for.
    template <typename Op>
    static auto run(const std::shared_ptr<Shared>& state, Op&& op);

    /// True in a child made by fork(): the state is the parent's, and its mutex may be held by a
    /// thread the fork did not copy, so the child answers without taking it.
    bool inherited() const { return owner != ::getpid(); }
    void load();
    void reloadLocked();
    bool writeLocked();
    void holdFolderLocked();
    void catchUpLocked(std::uint64_t epoch);
    bool joinLocked(std::shared_ptr<FolderLock> taken);
    void refuseLocked(std::string reason);
    void changedLocked(const std::string& key);
    void layOverLocked(const std::set<std::string>& keys, std::map<std::string, StoredValue>& fromValues,
                       std::map<std::string, std::string>& fromUnknown);

    const std::filesystem::path folder;
    const std::filesystem::path path;
    const pid_t owner = ::getpid();
    std::mutex mutex;  // before the folder's state this one forwards to, and every StoreMutex
    std::optional<FileIdentity> identity;  // of the folder; none while it could not be made
    std::shared_ptr<Shared> forward;       // the folder's state, once this one joined it
    std::map<std::string, StoredValue> values;
    std::map<std::string, std::string> unknown;  // members of unknown shape, as JSON text
    std::set<std::string> pending;               // keys changed since the file was last written
    bool dirty = false;
    bool writeBlocked = false;  // the file exists but could not be read: never overwrite it
    bool loaded = false;
    std::shared_ptr<FolderLock> lock;
    std::uint64_t readEpoch = 0;         // the lock's epoch when the file was read; 0: read unlocked
    std::optional<std::string> refusal;  // why the folder is not held, as of the last try
    std::optional<std::string> loadError;
};

std::map<FileIdentity, std::weak_ptr<FileKeyValueStore::Shared>>& FileKeyValueStore::Shared::registry() {
    static auto* states = new std::map<FileIdentity, std::weak_ptr<Shared>>;
    return *states;
}

std::shared_ptr<FileKeyValueStore::Shared> FileKeyValueStore::Shared::forFolder(
    std::filesystem::path folder) {
    (void)ensurePrivateFolder(folder);  // failures show, and are reported, at the lock
    const auto identity = folderIdentity(folder);
    if (!identity) return std::make_shared<Shared>(std::move(folder), std::nullopt);
    std::lock_guard lock(storeMutex(StoreMutex::keyValueFolders));
    auto& states = registry();
    std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = states[*identity];
    // A state made before a fork() is the parent's: this process starts its own.
    if (auto state = slot.lock(); state && !state->inherited()) return state;
    auto state = std::make_shared<Shared>(std::move(folder), identity);
    slot = state;
    return state;
}

template <typename Op>
auto FileKeyValueStore::Shared::run(const std::shared_ptr<Shared>& state, Op&& op) {
    StoreLog log;  // lines go to the host's sink once the mutexes are let go
    std::unique_lock lock(state->mutex);
    state->holdFolderLocked();
    if (!state->forward) return op(*state);
    const std::shared_ptr<Shared> joined = state->forward;
    lock.unlock();
    std::lock_guard joinedLock(joined->mutex);
    joined->holdFolderLocked();
    return op(*joined);
}

FileKeyValueStore::FileKeyValueStore(std::filesystem::path folder)
    : shared_(Shared::forFolder(std::move(folder))) {
    // Asked for at once, so a second process learns at creation that the folder is taken.
    Shared::run(shared_, [](Shared&) {});
}

const std::filesystem::path& FileKeyValueStore::filePath() const {
    return shared_->path;
}

void FileKeyValueStore::Shared::refuseLocked(std::string reason) {
    if (!loaded) {  // what the file holds can be read unlocked; it is read again once held
        load();
        loaded = true;
    }
    loadError = reason + "; changes will not be written";
    if (refusal != reason) logStore(*loadError);  // once, not at every call
    refusal = std::move(reason);
}

// Asked again at every call while the folder is not held, so a refusal lasts only as long as its
// cause. Once held, the file is read (again, after a refusal, with this process's unwritten
// changes on top, which are then written). Whether it is still held is checked before each write.
void FileKeyValueStore::Shared::holdFolderLocked() {
    if (forward || lock) return;
    FolderLock::Status status;
    std::string error;
    auto taken = FolderLock::acquire(folder, status, error);
    if (!taken) {
        refuseLocked(status == FolderLock::Status::inUse ? kInUseText
                                                         : "the folder cannot be locked (" + error + ")");
        return;
    }
    if (!joinLocked(std::move(taken))) return;
    refusal.reset();
    catchUpLocked(lock->epoch());
    if (dirty) writeLocked();
}

// A file read under another epoch of the folder's lock than `epoch` (or unlocked) may have been
// written by another process since: it is read again, with this process's unwritten changes on top.
void FileKeyValueStore::Shared::catchUpLocked(std::uint64_t epoch) {
    if (epoch == readEpoch) return;
    if (loaded) {
        reloadLocked();
    } else {
        load();
        loaded = true;
    }
    readEpoch = epoch;
}

// A state whose folder could not be made when it was created learns the folder's identity once it
// holds it: when another state of this process has that folder already, this one hands its
// changes over and forwards every call to it from then on. False when it forwards.
bool FileKeyValueStore::Shared::joinLocked(std::shared_ptr<FolderLock> taken) {
    if (identity) {
        if (taken->folder() != *identity) {
            refuseLocked("the folder was replaced");
            return false;
        }
        lock = std::move(taken);
        return true;
    }
    std::shared_ptr<Shared> existing;
    {
        std::lock_guard folders(storeMutex(StoreMutex::keyValueFolders));
        auto& slot = registry()[taken->folder()];
        existing = slot.lock();
        if (!existing || existing->inherited()) {
            slot = weak_from_this();
            existing.reset();
        }
    }
    identity = taken->folder();
    if (!existing) {
        lock = std::move(taken);
        return true;
    }
    std::lock_guard joined(existing->mutex);
    existing->holdFolderLocked();
    existing->layOverLocked(pending, values, unknown);
    for (const auto& key : pending) existing->changedLocked(key);
    if (existing->lock && existing->dirty) existing->writeLocked();
    values.clear();
    unknown.clear();
    pending.clear();
    dirty = false;
    forward = std::move(existing);
    return false;
}

void FileKeyValueStore::Shared::reloadLocked() {
    auto keptValues = std::move(values);
    auto keptUnknown = std::move(unknown);
    values.clear();
    unknown.clear();
    writeBlocked = false;
    loadError.reset();
    load();
    layOverLocked(pending, keptValues, keptUnknown);
    dirty = !pending.empty();
}

// Gives each of `keys` what `fromValues` or `fromUnknown` holds for it (moved out), or nothing.
void FileKeyValueStore::Shared::layOverLocked(const std::set<std::string>& keys,
                                              std::map<std::string, StoredValue>& fromValues,
                                              std::map<std::string, std::string>& fromUnknown) {
    for (const auto& key : keys) {
        values.erase(key);
        unknown.erase(key);
        if (auto it = fromValues.find(key); it != fromValues.end()) {
            values[key] = std::move(it->second);
        } else if (auto other = fromUnknown.find(key); other != fromUnknown.end()) {
            unknown[key] = std::move(other->second);
        }
    }
}

void FileKeyValueStore::Shared::changedLocked(const std::string& key) {
    dirty = true;
    pending.insert(key);  // laid over the file should it have to be read again before the write
}

void FileKeyValueStore::Shared::load() {
    auto read = readWholeFile(path, kMaxFileSize);
    if (read.status == FileReadResult::Status::missing) return;
    if (read.status == FileReadResult::Status::failed) {
        // Unreadable for a reason other than its contents: leave it where it is.
        loadError = std::string(kFileName) + " could not be read (" + read.error + ")";
        logStore(*loadError);
        writeBlocked = true;
        return;
    }
    nlohmann::json root;
    std::string problem;
    if (read.status == FileReadResult::Status::tooLarge) {
        problem = read.error;
    } else {
        root = nlohmann::json::parse(read.bytes.begin(), read.bytes.end(), nullptr, false);
        if (root.is_discarded()) {
            problem = "not valid JSON";
        } else if (!root.is_object()) {
            problem = "not a JSON object";
        }
    }
    if (!problem.empty()) {
        // Keep the damaged file for inspection or repair instead of overwriting it later.
        auto aside = path;
        aside += ".corrupt";
        std::error_code ec;
        std::filesystem::rename(path, aside, ec);
        loadError = std::string(kFileName) + " is damaged (" + problem + ")" +
                    (ec ? "; it could not be moved aside" : "; moved aside to " + aside.filename().string());
        logStore(*loadError);
        return;
    }
    for (const auto& [key, json] : root.items()) {
        if (auto value = fromJson(json)) {
            values[key] = std::move(*value);
        } else {
            unknown[key] = json.dump();
        }
    }
}

std::optional<std::string> FileKeyValueStore::loadError() const {
    if (shared_->inherited()) return kInheritedText;
    return Shared::run(shared_, [](Shared& state) { return state.loadError; });
}

std::optional<StoredValue> FileKeyValueStore::value(const std::string& key) const {
    if (shared_->inherited()) return std::nullopt;
    return Shared::run(shared_, [&](Shared& state) -> std::optional<StoredValue> {
        auto it = state.values.find(key);
        if (it == state.values.end()) return std::nullopt;
        return it->second;
    });
}

bool FileKeyValueStore::setValue(const std::string& key, StoredValue value) {
    if (shared_->inherited() || !isValidUtf8(key) || !isStorable(value)) return false;
    return Shared::run(shared_, [&](Shared& state) {
        state.unknown.erase(key);
        state.values[key] = std::move(value);
        state.changedLocked(key);
        state.writeLocked();
        return true;
    });
}

void FileKeyValueStore::remove(const std::string& key) {
    if (shared_->inherited()) return;
    Shared::run(shared_, [&](Shared& state) {
        if (state.values.erase(key) + state.unknown.erase(key) == 0) return;
        state.changedLocked(key);
        state.writeLocked();
    });
}

bool FileKeyValueStore::synchronize() {
    if (shared_->inherited()) return false;
    return Shared::run(shared_, [](Shared& state) { return !state.dirty || state.writeLocked(); });
}

std::vector<std::string> FileKeyValueStore::keys() const {
    if (shared_->inherited()) return {};
    return Shared::run(shared_, [](Shared& state) {
        std::vector<std::string> out;
        for (const auto& [key, value] : state.values) out.push_back(key);
        return out;
    });
}

std::optional<std::string> FileKeyValueStore::record(const std::string& key) const {
    if (shared_->inherited()) return std::nullopt;
    return Shared::run(shared_, [&](Shared& state) -> std::optional<std::string> {
        auto it = state.unknown.find(key);
        if (it == state.unknown.end()) return std::nullopt;
        return it->second;
    });
}

bool FileKeyValueStore::setRecord(const std::string& key, const std::string& object) {
    if (shared_->inherited()) return false;
    auto json = nlohmann::json::parse(object, nullptr, false);
    if (!isValidUtf8(key) || !json.is_object() || fromJson(json)) return false;
    return Shared::run(shared_, [&](Shared& state) {
        state.values.erase(key);
        state.unknown[key] = json.dump();
        state.changedLocked(key);
        return state.writeLocked();
    });
}

bool FileKeyValueStore::Shared::writeLocked() {  // after holdFolderLocked()
    if (lock) {
        // A lock file removed or replaced since keeps no other process out: locked anew, or refused.
        std::uint64_t epoch = 0;
        std::string error;
        switch (lock->confirm(folder, epoch, error)) {
            case FolderLock::Status::ok:
                if (refusal) {
                    refusal.reset();
                    loadError.reset();
                }
                catchUpLocked(epoch);
                break;
            case FolderLock::Status::inUse:
                refuseLocked(kInUseText);
                break;
            case FolderLock::Status::failed:
                refuseLocked("the folder cannot be locked (" + error + ")");
                break;
        }
    }
    if (!lock || refusal) {
        logStore("changes not written: " + refusal.value_or("the folder is not held"));
        return false;
    }
    if (writeBlocked) {
        logStore("changes not written: " + std::string(kFileName) +
                 " could not be read, and replacing it would lose its values");
        return false;
    }
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, text] : unknown) root[key] = nlohmann::json::parse(text);
    for (const auto& [key, value] : values) root[key] = toJson(value);
    std::string text = root.dump(2);
    text += '\n';
    std::optional<std::string> error = ensurePrivateFolder(folder);
    if (!error) error = writeFileAtomically(path, asBytes(text), 0600);
    if (error) {
        logStore("could not write " + std::string(kFileName) + " (" + *error + ")");
        return false;
    }
    dirty = false;
    pending.clear();
    return true;
}

}  // namespace kyrel::platform
