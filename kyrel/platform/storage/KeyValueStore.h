#pragma once
// The user-defaults stand-in: a small typed key-value store for settings that
// outlive the process. FileKeyValueStore keeps them in a JSON file (atomic
// replace, mode 0600, folder 0700); InMemoryKeyValueStore is for tests.
// Every store is safe to use from several threads.
//
// Never store secrets here: passwords and tokens go to the CredentialStore.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

/// One stored value. A getter of another type reads it as absent (no conversions, except that
/// getDouble also reads an integer).
using StoredValue = std::variant<std::string, std::int64_t, bool, double, Bytes>;

class KeyValueStore {
  public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<StoredValue> value(const std::string& key) const = 0;
    /// Stores `value` under `key`. Returns false, changing nothing, for a key or value that cannot
    /// be stored (text that is not UTF-8, a NaN or infinite number).
    virtual bool setValue(const std::string& key, StoredValue value) = 0;
    virtual void remove(const std::string& key) = 0;
    /// Makes sure every change is on disk; false when writing failed (the changes are kept in
    /// memory and written at the next change or call).
    virtual bool synchronize() = 0;
    /// Keys holding a readable value, in ascending order.
    virtual std::vector<std::string> keys() const = 0;

    std::optional<std::string> getString(const std::string& key) const;
    std::optional<std::int64_t> getInt(const std::string& key) const;
    std::optional<bool> getBool(const std::string& key) const;
    std::optional<double> getDouble(const std::string& key) const;
    std::optional<Bytes> getData(const std::string& key) const;

    bool setString(const std::string& key, std::string_view value);
    bool setInt(const std::string& key, std::int64_t value);
    bool setBool(const std::string& key, bool value);
    bool setDouble(const std::string& key, double value);
    bool setData(const std::string& key, ByteView value);

    /// The process-wide store (the phone's standard user defaults): a FileKeyValueStore in
    /// defaultFolder(), created on first use, unless the host or a test installed another one.
    static std::shared_ptr<KeyValueStore> standard();
    /// Replaces the standard store (nullptr: back to the file store in defaultFolder()).
    static void setStandard(std::shared_ptr<KeyValueStore> store);

    /// The folder of the SDK's files: the one the host set, else $XDG_CONFIG_HOME/kyrel (an
    /// absolute XDG_CONFIG_HOME only), else $HOME/.config/kyrel.
    static std::filesystem::path defaultFolder();
    /// Sets the folder of the SDK's files (empty: back to the XDG default). Takes effect for
    /// stores created afterwards, the standard store included.
    static void setDefaultFolder(std::filesystem::path folder);

    /// True when `value` can be stored (UTF-8 text, finite numbers).
    static bool isStorable(const StoredValue& value);
};

class InMemoryKeyValueStore final : public KeyValueStore {
  public:
    std::optional<StoredValue> value(const std::string& key) const override;
    bool setValue(const std::string& key, StoredValue value) override;
    void remove(const std::string& key) override;
    bool synchronize() override { return true; }
    std::vector<std::string> keys() const override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, StoredValue> values_;
};

/// Keeps the values in `folder`/defaults.json and writes the file through on every change, so a
/// new instance on the same folder (after a restart) sees them. The instances of one process on
/// one folder share their values (and the file), whatever path leads them there (a trailing "/",
/// ".", "..", a link), so none overwrites another's changes. The folder is locked (FolderLock)
/// while held: in a second process on the same folder, or when the lock cannot be taken at all
/// (the lock file is no regular file, the file system takes no locks), the store reports
/// loadError() at creation, keeps its changes in memory only and synchronize() fails. It asks for
/// the folder again at every call: once it gets it, it reads the file again and lays the changes it
/// kept over it; the next write or synchronize() writes them (a read never writes). The same
/// happens at a write when the folder's lock file was removed or replaced while held and the lock
/// is taken again on the new one.
///
/// The store follows the folder its path leads to now. Only a write makes the folder: without one
/// the store reads as empty and makes nothing. A folder the host removed, made again or moved away
/// is let go at the next call, with its values (they are not written back); the next write goes
/// to the folder at the path then, under its lock, with only the changes not yet written laid
/// over what that folder holds. A store that a child process inherited by fork() answers
/// at once, before it takes any lock (a thread of the parent may have held one at the fork): it
/// reads no value, keeps and writes nothing, and loadError() says why. A store the child opens is
/// one of a second process.
///
/// A file that cannot be parsed is moved aside to defaults.json.corrupt (never deleted) with a
/// log line, and the store starts empty; members of a shape it does not know are kept and
/// written back unchanged. A file that exists but cannot be read at all (permissions, not a
/// regular file) is never overwritten: changes then stay in memory and synchronize() fails.
class FolderLock;

class FileKeyValueStore final : public KeyValueStore {
  public:
    static constexpr const char* kFileName = "defaults.json";

    explicit FileKeyValueStore(std::filesystem::path folder);

    std::optional<StoredValue> value(const std::string& key) const override;
    bool setValue(const std::string& key, StoredValue value) override;
    void remove(const std::string& key) override;
    bool synchronize() override;
    std::vector<std::string> keys() const override;

    const std::filesystem::path& filePath() const;
    /// Why the folder cannot be written (another process holds it, its lock cannot be taken), why
    /// its file could not be loaded at creation or, when it was read again once the folder was
    /// held, why it could not, or why the last write failed (until one succeeds).
    std::optional<std::string> loadError() const;

    /// The SDK's own bookkeeping in the same file: a member holding a JSON object (compact text)
    /// that is no value, so it is neither among keys() nor read by value(). nullopt when absent.
    std::optional<std::string> record(const std::string& key) const;
    /// Sets such a member (`object` is the text of a JSON object that is not a byte value) and
    /// writes the file. False when the text is no such object or the file could not be written
    /// (the record is then kept in memory and written with the next change).
    bool setRecord(const std::string& key, const std::string& object);

    /// record() and setRecord() for a caller that holds the folder itself (`held`, its lock): they
    /// answer only while this store holds that same folder, so one folder's record is never read
    /// from or written into another's file when the path moves on meanwhile. `moved` is set, and
    /// nothing read or written, when it does not. setRecord() writes into the folder held, through
    /// its descriptor, even when the path leads elsewhere by the time the file is replaced.
    std::optional<std::string> record(const std::string& key, const FolderLock& held, bool& moved) const;
    bool setRecord(const std::string& key, const std::string& object, const FolderLock& held, bool& moved);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kyrel::platform
