#pragma once
// The protected credential store (keychain stand-in) for passwords and tokens.
// FileCredentialStore keeps every item in one file sealed with AES-256-GCM under
// a 32-byte key that the host supplies; without such a key it refuses to store
// or read anything, and it never falls back to clear text. InMemoryCredentialStore
// is for tests. Every store is safe to use from several threads.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"
#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::platform {

enum class CredentialStatus {
    ok,
    notFound,    ///< no item under that key
    noKey,       ///< the store has no valid 32-byte key: nothing is stored or read
    unreadable,  ///< the file does not open with this key (wrong key, damaged or foreign file)
    ioError,     ///< the file could not be read or written
    rolledBack,  ///< the file is older than the one this store last wrote (an old copy put back)
    inUse,       ///< another process uses the folder: nothing is stored or read here
};

/// A plain description of a status, fit for logs (names no key, item or value).
const char* describe(CredentialStatus status);

struct CredentialResult {
    CredentialStatus status = CredentialStatus::notFound;
    Bytes value;  ///< the item when status is ok
    bool ok() const { return status == CredentialStatus::ok; }
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    /// Stores or replaces the item under `key`.
    virtual CredentialStatus setData(const std::string& key, ByteView value) = 0;
    virtual CredentialResult read(const std::string& key) const = 0;
    /// Removes the item under `key`; removing an absent item is ok.
    virtual CredentialStatus remove(const std::string& key) = 0;

    CredentialStatus setString(const std::string& key, std::string_view value);
    /// The item, or nullopt when absent or when it cannot be read (the reason is logged).
    std::optional<Bytes> getData(const std::string& key) const;
    std::optional<std::string> getString(const std::string& key) const;

    /// The process-wide store. Until the host calls setStandardKey() or setStandard(), it is a
    /// FileCredentialStore without a key, which refuses every operation.
    static std::shared_ptr<CredentialStore> standard();
    /// Makes the standard store a FileCredentialStore in KeyValueStore::defaultFolder() (file
    /// "credentials.bin") sealed with `key` (32 bytes).
    static void setStandardKey(SecretBytes key);
    /// Replaces the standard store (nullptr: back to the keyless store).
    static void setStandard(std::shared_ptr<CredentialStore> store);
};

class InMemoryCredentialStore final : public CredentialStore {
  public:
    ~InMemoryCredentialStore() override;
    CredentialStatus setData(const std::string& key, ByteView value) override;
    CredentialResult read(const std::string& key) const override;
    CredentialStatus remove(const std::string& key) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Bytes> items_;
};

/// File layout: "KYCS" and a format byte (3); the file's generation (64-bit big-endian, one more
/// with every write); a 12-byte random nonce, fresh for every write; the ciphertext; the 16-byte
/// GCM tag. The plaintext lists the items (32-bit big-endian count, then for each a 32-bit length
/// and the key, a 32-bit length and the value). The file is replaced atomically with mode 0600.
///
/// The file is bound to its place: the additional authenticated data holds the header, the
/// generation, the store's purpose and an installation id, a random value. The id and the
/// generation last written are kept apart from the file, in the settings file of the same folder
/// (defaults.json, record "<file name>.binding"), so neither a credential file copied from another
/// installation nor an older copy of this one brings them along: the first does not open here
/// (`unreadable`), the second is refused (`rolledBack`), whatever is copied beside it. The record
/// is read and written through the folder the store holds, under its lock, never through the path:
/// when the host points the path at another folder during a call, the call starts again on the
/// folder there now if it had read nothing yet, and otherwise leaves the record of the folder it
/// wrote behind its file (a file newer than its record opens), never in another folder's settings.
///
/// The earlier release kept the binding beside the file, in "<file>.binding", and wrote format 2.
/// Such a record is read only while the settings file holds none, and only for a file of format
/// 2: the file opens with it once, is written again at once in format 3, its binding moves into
/// the settings file and the record beside the file is removed. A file of format 3 never opens
/// with a binding from beside it: with the settings record missing or damaged it is refused, as
/// it is without one. A file of format 2 with a record in the settings file opens with that
/// record, and is written in format 3 as well. A file of the first format (1, unbound) is read
/// only while no binding exists yet, and is rewritten bound at the next change.
///
/// A file that is refused is never overwritten: writes report the refusal instead of replacing the
/// items they cannot see. The folder is locked (FolderLock) while held, so a store of a second
/// process on it reports `inUse` for as long as that process holds it; when the lock cannot be
/// taken at all (the lock file is no regular file of this user's closed to others, the file system
/// takes no locks) every call answers `ioError` and the reason is logged. On a read-only file
/// system reads go ahead and writes answer `ioError`. The lock is asked for again at every call,
/// and checked before each write, before anything is read, and again right before the file takes
/// its name: a lock file removed or replaced while held is locked anew, and the write read and made
/// again. A write that fails is not kept: the caller's value is not stored (only the settings store
/// keeps changes in memory). The store follows the folder its path leads to now: without one a read
/// answers `notFound` and makes nothing, and a folder the host removed, made again or moved away is
/// let go, the next write making the folder when missing and binding it afresh. The stores of one
/// process on one folder read, change and replace its files one at a time, so two store objects on
/// one file lose none of each other's changes. A store that a child process inherited by fork()
/// answers `inUse` to every call at once, before it takes any lock (a thread of the parent may have
/// held one at the fork): the child opens a store of its own, which is one of a second process.
class FileKeyValueStore;

class FileCredentialStore final : public CredentialStore {
  public:
    static constexpr std::size_t kKeySize = 32;

    FileCredentialStore(std::filesystem::path path, SecretBytes key);
    ~FileCredentialStore() override;

    CredentialStatus setData(const std::string& key, ByteView value) override;
    CredentialResult read(const std::string& key) const override;
    CredentialStatus remove(const std::string& key) override;

    const std::filesystem::path& path() const { return path_; }
    bool hasKey() const { return key_.size() == kKeySize; }

  private:
    struct Items;
    struct Binding;
    /// True in a child made by fork(): the store is the parent's, and its mutex may be held by a
    /// thread the fork did not copy, so the child answers without taking it.
    bool inherited() const { return owner_ != ::getpid(); }
    enum class Access { read, write };
    CredentialStatus holdLocked(std::unique_lock<std::mutex>& writing, Access access) const;
    FolderLock::Status confirmLocked(std::string& error) const;
    // Nullopt: the folder changed under the call, which starts again from the hold.
    std::optional<CredentialStatus> loadLocked(Items& items, Binding& binding) const;
    std::optional<CredentialStatus> storeLocked(const Items& items, Binding& binding) const;
    std::optional<CredentialStatus> recordLocked(const Binding& binding) const;
    template <typename Change>
    CredentialStatus onItemsLocked(Access access, Change&& change) const;

    std::filesystem::path path_;
    std::filesystem::path folder_;
    std::string fileName_;     // in folder_, read and written through the folder held
    std::string bindingName_;  // beside it, where the earlier release kept the binding
    std::string recordKey_;    // the binding's record in the settings file
    SecretBytes key_;
    const pid_t owner_ = ::getpid();
    mutable std::mutex mutex_;
    mutable std::shared_ptr<FolderLock> lock_;
    mutable std::unique_ptr<FileKeyValueStore> settings_;  // of the file's folder, once locked
    mutable std::optional<std::string> refusal_;  // why the last call found the folder not held (logged once)
};

}  // namespace kyrel::platform
