#pragma once
// Small file helpers for the stores: private folders, whole-file reads with a
// size limit, atomic replacement (temporary file in the same folder, fsync,
// rename, fsync of the folder), so a crash leaves either the old or the new file,
// and the lock that keeps a second process off a folder the stores use.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

struct FileReadResult {
    enum class Status { ok, missing, tooLarge, failed };
    Status status = Status::failed;
    Bytes bytes;
    std::string error;  ///< what went wrong (no file contents), empty when ok or missing
};

/// Reads a whole regular file of at most `maxSize` bytes. Anything else (a FIFO, a device, a
/// folder) fails at once: the open never waits for a writer.
FileReadResult readWholeFile(const std::filesystem::path& path, std::size_t maxSize);

/// Replaces `path` with `bytes` atomically; the new file gets `mode`. Returns an error text on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode = 0600);

/// The SDK's folder under an XDG base directory: $<variable>/kyrel when that variable holds an
/// absolute path (a relative one is invalid and ignored), else $HOME/<homeRelative>/kyrel when
/// HOME is absolute, else nullopt. The current directory is never used.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* homeRelative);

/// Creates `folder` and any missing parents with mode 0700 (folders that exist are left as they
/// are). Returns an error text on failure, also when `folder` exists and is not a folder.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder);

/// An exclusive advisory lock (flock) on a folder, held for as long as any holder lives. The
/// stores of one process on one folder share it; a store of another process cannot get it.
/// The stores keep one instance per folder, and two processes writing one folder would each
/// replace the other's files and lose changes without a word, so the second one is refused.
///
/// A lock belongs to the process that took it. Its descriptor is close-on-exec, and a child made
/// by fork() inherits the lock without holding it: heldHere() is false there, and a lock the child
/// asks for is a new one, refused while the parent holds the folder.
class FolderLock {
  public:
    enum class Status { ok, inUse, failed };

    /// Creates the folder (mode 0700) when missing and locks it; any thread. `inUse`: another
    /// process holds it; `failed`: the folder could not be created or opened (`error` says why).
    static std::shared_ptr<FolderLock> acquire(const std::filesystem::path& folder, Status& status,
                                               std::string& error);

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// False in a child process made by fork() after the lock was taken: the stores of the child
    /// must not write under their parent's lock.
    bool heldHere() const;

  private:
    struct Key {
        dev_t device;
        ino_t inode;
        auto operator<=>(const Key&) const = default;
    };
    FolderLock(Key key, pid_t owner) : key_(key), owner_(owner) {}
    Key key_;
    pid_t owner_;
};

}  // namespace kyrel::platform
