#include "kyrel/platform/storage/KeyValueStore.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kyrel/base/Base64.h"
#include "kyrel/base/Log.h"
#include "kyrel/base/Utf8.h"
#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::platform {

namespace {

constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;
const char* const kDataMember = "data";  // byte values are stored as {"data": "<base64>"}

struct StandardState {
    std::mutex mutex;
    std::filesystem::path folder;
    std::shared_ptr<KeyValueStore> store;
};
StandardState& standardState() {
    static auto* state = new StandardState;
    return *state;
}

void logStore(const std::string& text) {
    logLine("KeyValueStore: " + text);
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
        std::lock_guard lock(standardState().mutex);
        if (!standardState().folder.empty()) return standardState().folder;
    }
    if (auto folder = xdgFolder("XDG_CONFIG_HOME", ".config")) return *folder;
    // Without a home there is no safe default; never fall back to the current directory.
    return std::filesystem::path("/nonexistent/kyrel");
}

void KeyValueStore::setDefaultFolder(std::filesystem::path folder) {
    std::lock_guard lock(standardState().mutex);
    standardState().folder = std::move(folder);
}

std::shared_ptr<KeyValueStore> KeyValueStore::standard() {
    auto& state = standardState();
    {
        std::lock_guard lock(state.mutex);
        if (state.store) return state.store;
    }
    auto created = std::make_shared<FileKeyValueStore>(defaultFolder());
    std::lock_guard lock(state.mutex);
    if (!state.store) state.store = std::move(created);  // a concurrent first use may have won
    return state.store;
}

void KeyValueStore::setStandard(std::shared_ptr<KeyValueStore> store) {
    std::lock_guard lock(standardState().mutex);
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

FileKeyValueStore::FileKeyValueStore(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / kFileName) {
    std::lock_guard lock(mutex_);
    load();
}

void FileKeyValueStore::load() {
    auto read = readWholeFile(path_, kMaxFileSize);
    if (read.status == FileReadResult::Status::missing) return;
    if (read.status == FileReadResult::Status::failed) {
        // Unreadable for a reason other than its contents: leave it where it is.
        loadError_ = std::string(kFileName) + " could not be read (" + read.error + ")";
        logStore(*loadError_);
        writeBlocked_ = true;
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
        auto aside = path_;
        aside += ".corrupt";
        std::error_code ec;
        std::filesystem::rename(path_, aside, ec);
        loadError_ = std::string(kFileName) + " is damaged (" + problem + ")" +
                     (ec ? "; it could not be moved aside" : "; moved aside to " + aside.filename().string());
        logStore(*loadError_);
        return;
    }
    for (const auto& [key, json] : root.items()) {
        if (auto value = fromJson(json)) {
            values_[key] = std::move(*value);
        } else {
            unknown_[key] = json.dump();
        }
    }
}

std::optional<std::string> FileKeyValueStore::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

std::optional<StoredValue> FileKeyValueStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool FileKeyValueStore::setValue(const std::string& key, StoredValue value) {
    if (!isValidUtf8(key) || !isStorable(value)) return false;
    std::lock_guard lock(mutex_);
    unknown_.erase(key);
    values_[key] = std::move(value);
    dirty_ = true;
    writeLocked();
    return true;
}

void FileKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    bool had = values_.erase(key) + unknown_.erase(key) > 0;
    if (!had) return;
    dirty_ = true;
    writeLocked();
}

bool FileKeyValueStore::synchronize() {
    std::lock_guard lock(mutex_);
    return !dirty_ || writeLocked();
}

std::vector<std::string> FileKeyValueStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : values_) out.push_back(key);
    return out;
}

bool FileKeyValueStore::writeLocked() {
    if (writeBlocked_) {
        logStore("changes not written: " + std::string(kFileName) +
                 " could not be read, and replacing it would lose its values");
        return false;
    }
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [key, text] : unknown_) root[key] = nlohmann::json::parse(text);
    for (const auto& [key, value] : values_) root[key] = toJson(value);
    std::string text = root.dump(2);
    text += '\n';
    std::optional<std::string> error = ensurePrivateFolder(folder_);
    if (!error) error = writeFileAtomically(path_, asBytes(text), 0600);
    if (error) {
        logStore("could not write " + std::string(kFileName) + " (" + *error + ")");
        return false;
    }
    dirty_ = false;
    return true;
}

}  // namespace kyrel::platform
