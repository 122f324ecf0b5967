#include "kyrel/platform/storage/KeyValueStore.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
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
    explicit Shared(std::filesystem::path folder)
        : folder(std::move(folder)), path(this->folder / kFileName) {}

    /// Changes not yet written that a state hands to the folder's state when it joins it.
    struct Changes {
        std::set<std::string> keys;
        std::map<std::string, StoredValue> values;
        std::map<std::string, std::string> unknown;
    };

    /// The state of `folder` for this process: the one every path to that folder shares, or one of
    /// its own while no state holds the folder there (it joins the folder's once it holds it).
    static std::shared_ptr<Shared> forFolder(std::filesystem::path folder);
    /// The states of this process by the folder each holds (and so keeps open: a folder removed
    /// meanwhile cannot hand its identity to the next one made); guarded by
    /// storeMutex(StoreMutex::keyValueFolders).
    static std::map<FileIdentity, std::weak_ptr<Shared>>& registry();
    /// Runs `op` with the mutex held on the state that answers for `state` (itself, or the one it
    /// joined), once that one was asked for the folder its path leads to. `write`: the op writes,
    /// so the folder is made when missing and the lock confirmed first.
    template <typename Op>
    static auto run(const std::shared_ptr<Shared>& state, bool write, Op&& op);
    /// True while this state holds the folder `held` locks.
    bool holdsLocked(const FolderLock& held) const { return lock && lock->folder() == held.folder(); }

    /// True in a child made by fork(): the state is the parent's, and its mutex may be held by a
    /// thread the fork did not copy, so the child answers without taking it.
    bool inherited() const { return owner != ::getpid(); }
    void load();
    void reloadLocked();
    bool writeLocked();
    void holdLocked(bool write, Changes& carried);
    bool takeLocked(bool create, Changes& carried);
    bool confirmLocked(bool followPath);
    void leaveLocked();
    void catchUpLocked(std::uint64_t epoch);
    bool joinLocked(std::shared_ptr<FolderLock> taken, Changes& carried);
    void receiveLocked(Changes carried);
    void refuseLocked(std::string reason);
    bool setRecordLocked(const std::string& key, std::string text);
    void changedLocked(const std::string& key);
    void layOverLocked(const std::set<std::string>& keys, std::map<std::string, StoredValue>& fromValues,
                       std::map<std::string, std::string>& fromUnknown);

    const std::filesystem::path folder;
    const std::filesystem::path path;
    const pid_t owner = ::getpid();
    std::mutex mutex;  // before the folder's state this one forwards to, and every StoreMutex
    std::optional<FileIdentity> identity;  // of the folder held; none while none is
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
    std::optional<std::string> writeError;  // why the last write failed, until one succeeds
};

std::map<FileIdentity, std::weak_ptr<FileKeyValueStore::Shared>>& FileKeyValueStore::Shared::registry() {
    static auto* states = new std::map<FileIdentity, std::weak_ptr<Shared>>;
    return *states;
}

std::shared_ptr<FileKeyValueStore::Shared> FileKeyValueStore::Shared::forFolder(
    std::filesystem::path folder) {
    if (const auto identity = folderIdentity(folder)) {  // nothing is made before the first write
        std::lock_guard lock(storeMutex(StoreMutex::keyValueFolders));
        auto& states = registry();
        std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
        // A state made before a fork() is the parent's: this process starts its own.
        if (auto it = states.find(*identity); it != states.end())
            if (auto state = it->second.lock(); state && !state->inherited()) return state;
    }
    return std::make_shared<Shared>(std::move(folder));
}

template <typename Op>
auto FileKeyValueStore::Shared::run(const std::shared_ptr<Shared>& state, bool write, Op&& op) {
    StoreLog log;     // lines go to the host's sink once the mutexes are let go
    Changes carried;  // from a state that joined another on the way, for that one
    for (std::shared_ptr<Shared> current = state;;) {
        std::unique_lock lock(current->mutex);
        current->holdLocked(write, carried);
        if (!current->forward) {
            if (!carried.keys.empty()) current->receiveLocked(std::move(carried));
            return op(*current);
        }
        std::shared_ptr<Shared> next = current->forward;
        lock.unlock();  // one state's mutex at a time
        current = std::move(next);
    }
}

FileKeyValueStore::FileKeyValueStore(std::filesystem::path folder)
    : shared_(Shared::forFolder(std::move(folder))) {
    // Asked for at once, so a second process learns at creation that the folder is taken.
    Shared::run(shared_, false, [](Shared&) {});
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

// Asked at every call, so a refusal lasts only as long as its cause and the state follows the
// folder its path leads to now: one the host removed, made again or moved away is let go, with
// its values, and the one there now taken. A read makes nothing (without a folder it answers as
// for an empty one) and writes nothing; a write makes the folder when missing and confirms the
// lock first. Changes kept while the folder was not held are written at the next write.
void FileKeyValueStore::Shared::holdLocked(bool write, Changes& carried) {
    for (int attempt = 0; attempt < 3 && !forward; ++attempt) {
        if (lock && !lock->leadsHere(folder)) leaveLocked();
        if (!lock && !takeLocked(write, carried)) return;
        if (!write) return;  // only a write or synchronize() writes, never a read
        if (confirmLocked(true)) return;
        if (lock) return;  // refused; else the folder moved on meanwhile, and the new one is taken
    }
}

// False when the folder is not held after all: refused (the reason kept), no folder at a read,
// or this state joined another.
bool FileKeyValueStore::Shared::takeLocked(bool create, Changes& carried) {
    FolderLock::Status status;
    std::string error;
    auto taken = FolderLock::acquire(folder, create, status, error);
    if (!taken) {
        if (status == FolderLock::Status::missing) {
            leaveLocked();  // a folder it knew is gone: its values with it
        } else {
            refuseLocked(status == FolderLock::Status::inUse ? kInUseText
                                                             : "the folder cannot be locked (" + error + ")");
        }
        return false;
    }
    if (!joinLocked(std::move(taken), carried)) return false;
    refusal.reset();
    catchUpLocked(lock->epoch());
    return true;
}

// Before a write. False when refused (the reason kept) or, with `followPath`, when the path no
// longer leads to the folder held, which is then let go.
bool FileKeyValueStore::Shared::confirmLocked(bool followPath) {
    std::uint64_t epoch = 0;
    std::string error;
    const FolderLock::Status status =
        followPath ? lock->confirm(folder, epoch, error) : lock->confirmLockFile(epoch, error);
    switch (status) {
        case FolderLock::Status::ok:
            if (refusal) {
                refusal.reset();
                loadError.reset();
            }
            catchUpLocked(epoch);
            return true;
        case FolderLock::Status::moved:
            leaveLocked();
            return false;
        case FolderLock::Status::inUse:
            refuseLocked(kInUseText);
            return false;
        case FolderLock::Status::failed:
        case FolderLock::Status::missing:
        case FolderLock::Status::replaced:
            refuseLocked("the folder cannot be locked (" + error + ")");
            return false;
    }
    return false;
}

// The path leads to no folder, or to another than the one this state knew: that folder's lock is
// let go and its values with it (a folder the host removed is not written back). Only the changes
// not yet written stay, for the folder there now.
void FileKeyValueStore::Shared::leaveLocked() {
    if (identity) {
        std::lock_guard folders(storeMutex(StoreMutex::keyValueFolders));
        auto& states = registry();
        if (auto it = states.find(*identity); it != states.end() && it->second.lock().get() == this)
            states.erase(it);
    }
    identity.reset();
    lock.reset();
    refusal.reset();
    loadError.reset();  // a failed write's reason (writeError) stays until a write succeeds
    writeBlocked = false;
    std::erase_if(values, [&](const auto& entry) { return !pending.count(entry.first); });
    std::erase_if(unknown, [&](const auto& entry) { return !pending.count(entry.first); });
    loaded = true;
    readEpoch = 0;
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

// A state learns the folder's identity once it holds it (and keeps it only while it does): when
// another state of this process holds that folder already (one made through another path, or
// before the folder existed), this one hands its unwritten changes over in `carried` and forwards
// every call to it from then on. False when it forwards.
bool FileKeyValueStore::Shared::joinLocked(std::shared_ptr<FolderLock> taken, Changes& carried) {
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
    if (!existing) {
        identity = taken->folder();
        lock = std::move(taken);
        return true;
    }
    for (const auto& key : pending) {
        if (!carried.keys.insert(key).second) continue;  // a newer change of the same key came first
        if (auto it = values.find(key); it != values.end()) {
            carried.values[key] = std::move(it->second);
        } else if (auto other = unknown.find(key); other != unknown.end()) {
            carried.unknown[key] = std::move(other->second);
        }
    }
    values.clear();
    unknown.clear();
    pending.clear();
    dirty = false;
    forward = std::move(existing);
    return false;
}

void FileKeyValueStore::Shared::receiveLocked(Changes carried) {
    layOverLocked(carried.keys, carried.values, carried.unknown);
    for (const auto& key : carried.keys) changedLocked(key);
    if (lock && confirmLocked(true)) writeLocked();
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

// Through the folder held when there is one: a folder made again at the path meanwhile is not
// the one this state answers for.
void FileKeyValueStore::Shared::load() {
    auto read = lock ? readWholeFileAt(lock->directory(), kFileName, kMaxFileSize)
                     : readWholeFile(path, kMaxFileSize);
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
        const std::string aside = std::string(kFileName) + ".corrupt";
        const bool movedAside =
            lock ? ::renameat(lock->directory(), kFileName, lock->directory(), aside.c_str()) == 0
                 : ::rename(path.c_str(), (folder / aside).c_str()) == 0;
        loadError = std::string(kFileName) + " is damaged (" + problem + ")" +
                    (movedAside ? "; moved aside to " + aside : "; it could not be moved aside");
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
    return Shared::run(shared_, false,
                       [](Shared& state) { return state.loadError ? state.loadError : state.writeError; });
}

std::optional<StoredValue> FileKeyValueStore::value(const std::string& key) const {
    if (shared_->inherited()) return std::nullopt;
    return Shared::run(shared_, false, [&](Shared& state) -> std::optional<StoredValue> {
        auto it = state.values.find(key);
        if (it == state.values.end()) return std::nullopt;
        return it->second;
    });
}

bool FileKeyValueStore::setValue(const std::string& key, StoredValue value) {
    if (shared_->inherited() || !isValidUtf8(key) || !isStorable(value)) return false;
    return Shared::run(shared_, true, [&](Shared& state) {
        state.unknown.erase(key);
        state.values[key] = std::move(value);
        state.changedLocked(key);
        state.writeLocked();
        return true;
    });
}

void FileKeyValueStore::remove(const std::string& key) {
    if (shared_->inherited()) return;
    // Asked as a read first: removing what is not there writes nothing, and makes no folder.
    const bool present = Shared::run(shared_, false, [&](Shared& state) {
        return state.values.count(key) + state.unknown.count(key) > 0;
    });
    if (!present) return;
    Shared::run(shared_, true, [&](Shared& state) {
        if (state.values.erase(key) + state.unknown.erase(key) == 0) return;
        state.changedLocked(key);
        state.writeLocked();
    });
}

bool FileKeyValueStore::synchronize() {
    if (shared_->inherited()) return false;
    if (!Shared::run(shared_, false, [](Shared& state) { return state.dirty; })) return true;
    return Shared::run(shared_, true, [](Shared& state) { return !state.dirty || state.writeLocked(); });
}

std::vector<std::string> FileKeyValueStore::keys() const {
    if (shared_->inherited()) return {};
    return Shared::run(shared_, false, [](Shared& state) {
        std::vector<std::string> out;
        for (const auto& [key, value] : state.values) out.push_back(key);
        return out;
    });
}

std::optional<std::string> FileKeyValueStore::record(const std::string& key) const {
    if (shared_->inherited()) return std::nullopt;
    return Shared::run(shared_, false, [&](Shared& state) -> std::optional<std::string> {
        auto it = state.unknown.find(key);
        if (it == state.unknown.end()) return std::nullopt;
        return it->second;
    });
}

namespace {

// The compact text of `object` when it is a record: a JSON object that is no value.
std::optional<std::string> recordText(const std::string& key, const std::string& object) {
    auto json = nlohmann::json::parse(object, nullptr, false);
    if (!isValidUtf8(key) || !json.is_object() || fromJson(json)) return std::nullopt;
    return json.dump();
}

}  // namespace

bool FileKeyValueStore::Shared::setRecordLocked(const std::string& key, std::string text) {
    values.erase(key);
    unknown[key] = std::move(text);
    changedLocked(key);
    return writeLocked();
}

bool FileKeyValueStore::setRecord(const std::string& key, const std::string& object) {
    if (shared_->inherited()) return false;
    auto text = recordText(key, object);
    if (!text) return false;
    return Shared::run(shared_, true,
                       [&](Shared& state) { return state.setRecordLocked(key, std::move(*text)); });
}

std::optional<std::string> FileKeyValueStore::record(const std::string& key, const FolderLock& held,
                                                     bool& moved) const {
    moved = false;
    if (shared_->inherited()) return std::nullopt;
    return Shared::run(shared_, false, [&](Shared& state) -> std::optional<std::string> {
        if (!state.holdsLocked(held)) {
            moved = true;
            return std::nullopt;
        }
        state.catchUpLocked(state.lock->epoch());  // the caller may have taken the lock anew
        auto it = state.unknown.find(key);
        if (it == state.unknown.end()) return std::nullopt;
        return it->second;
    });
}

bool FileKeyValueStore::setRecord(const std::string& key, const std::string& object, const FolderLock& held,
                                  bool& moved) {
    moved = false;
    if (shared_->inherited()) return false;
    auto text = recordText(key, object);
    if (!text) return false;
    return Shared::run(shared_, false, [&](Shared& state) {
        if (!state.holdsLocked(held)) {
            moved = true;
            return false;
        }
        return state.confirmLocked(false) && state.setRecordLocked(key, std::move(*text));
    });
}

// After a confirmLocked() that answered true; through the folder held, so the file lands in the
// folder locked whatever happens at its path meanwhile. A lock file replaced since that check is
// locked anew (or the write refused), the file read again with the changes laid over it, and the
// write made again.
bool FileKeyValueStore::Shared::writeLocked() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!lock || refusal) {
            writeError = "changes not written: " + refusal.value_or("the folder is not held");
            logStore(*writeError);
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
        std::string error;
        switch (lock->replaceFile(kFileName, asBytes(text), error)) {
            case FolderLock::Status::ok:
                writeError.reset();
                dirty = false;
                pending.clear();
                return true;
            case FolderLock::Status::replaced:
                confirmLocked(false);  // refused (the reason kept) unless the new lock file is ours
                continue;
            default:
                writeError = "could not write " + std::string(kFileName) + " (" + error + ")";
                logStore(*writeError);
                return false;
        }
    }
    writeError = "changes not written: the lock file was replaced again and again";
    logStore(*writeError);
    return false;
}

}  // namespace kyrel::platform
