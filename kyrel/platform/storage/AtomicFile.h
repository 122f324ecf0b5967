#pragma once
// Small file helpers for the stores and the SDK's other own folders: private folders, whole-file
// reads with a size limit, atomic replacement (temporary file in the same folder, fsync, rename,
// fsync of the folder), so a crash leaves either the old or the new file, files held while they
// are in use and the removal of those a crashed run left, the lock that keeps a second process
// off a folder the stores use, and what the stores of one process share.

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

struct FileReadResult {
    enum class Status { ok, missing, tooLarge, failed };
    Status status = Status::failed;
    Bytes bytes;
    std::string error;  ///< what went wrong (no file contents), empty when ok or missing
};

/// Owns one file descriptor and closes it when dropped.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

/// Writes all of `bytes` to `fd`; false on a write error.
bool writeAll(int fd, ByteView bytes);

/// Reads a whole regular file of at most `maxSize` bytes. Anything else (a FIFO, a device, a
/// folder) fails at once: the open never waits for a writer.
FileReadResult readWholeFile(const std::filesystem::path& path, std::size_t maxSize);
/// The same for the file `name` in the folder of the descriptor `folder`.
FileReadResult readWholeFileAt(int folder, const std::string& name, std::size_t maxSize);

/// Replaces `path` with `bytes` atomically; the new file gets `mode`. Returns an error text on
/// failure; never throws.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode = 0600);
/// The same for the file `name` in the folder of the descriptor `folder`: the file lands in that
/// folder even when its path was renamed or made again meanwhile. `beforeRename`, when given, is
/// asked right before the new file takes the name: false leaves the old file in place, removes the
/// new one and fails.
std::optional<std::string> writeFileAtomicallyAt(int folder, const std::string& name, ByteView bytes,
                                                 mode_t mode = 0600,
                                                 const std::function<bool()>& beforeRename = nullptr);

/// The SDK's folder under an XDG base directory: $<variable>/kyrel when that variable holds an
/// absolute path (a relative one is invalid and ignored), else $HOME/<homeRelative>/kyrel when
/// HOME is absolute, else nullopt. The current directory is never used.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* homeRelative);

/// Creates `folder` and any missing parents with mode 0700 (folders that exist are left as they
/// are). Returns an error text on failure, also when `folder` exists and is not a folder.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder);

/// Whether ensurePrivateFolder() could make `folder`, found out by making the folders it lacks and
/// removing them again, so nothing is left behind: nullopt when it exists or could be made, else
/// why not (a link that leads nowhere, a read-only file system, no permission).
std::optional<std::string> folderCouldBeMade(const std::filesystem::path& folder);

/// Opens an existing folder that must be this user's own: never through a link (O_NOFOLLOW),
/// owned by this user, writable by no other, and not inside a folder that everyone may write to
/// without the sticky bit (anyone could move it away there and put another in its place). A
/// close-on-exec descriptor for *at() calls, or none with the reason in `error` ("is a link",
/// "belongs to another user", ...; the caller names the folder).
///
/// A group-writable parent is accepted: with one private group per user (umask 002) the
/// user's own folders are group-writable.
FileDescriptor openPrivateFolder(const std::filesystem::path& folder, std::string& error);

/// Which file a name leads to: its device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

/// The identity of the folder `folder` leads to (links followed); nullopt when it leads to none.
std::optional<FileIdentity> folderIdentity(const std::filesystem::path& folder);

/// Creates `path` afresh for this process (O_CREAT | O_EXCL | O_NOFOLLOW, `mode`) and holds it (an
/// exclusive flock) for as long as the descriptor stays open, so removeUnheldFiles() in this or
/// another process leaves it alone. It returns a descriptor only once the file is held under its
/// name: a removal that took the new file for a crashed run's, in the moment before the hold, is
/// waited for and the file made again. That wait is bounded: another hold on the new file is
/// waited for at most half a second, and the file is made at most four times, so the call never
/// blocks for long. A file still at its name but held by someone else after that wait (another
/// process that took it first, a stopped cleaner) is unlinked and the call fails with
/// EWOULDBLOCK. An entry already at the name (a crashed run's file, a link someone planted) is
/// unlinked, never followed. Invalid, with errno set, on failure; on every failure no file of this
/// call is left at the name. A dup of the descriptor holds the file as well.
FileDescriptor createHeldFile(const std::filesystem::path& path, mode_t mode);

/// Removes from `folder` (a descriptor of openPrivateFolder()) every entry whose name `ours`
/// accepts, unless a process holds it (createHeldFile): the files a run of the SDK left when it
/// ended without cleaning up. Links are removed themselves, never followed; folders are left
/// alone, never entered. Returns how many entries of ours could not be removed (held ones are
/// not counted).
int removeUnheldFiles(int folder, const std::function<bool(std::string_view name)>& ours);

/// Tests only: runs `hook` in createHeldFile() between a file's creation and its hold, with the
/// file's path; empty: none.
void setBetweenCreationAndHoldForTesting(std::function<void(const std::filesystem::path&)> hook);

/// The mutexes the stores of a process share, in the order they nest: one may be taken while an
/// earlier one is held, never the other way round. A store's own mutexes (a settings state's, a
/// credential store's, a folder's writers()) come before all of them.
enum class StoreMutex { credentialStandard, keyValueStandard, keyValueFolders, folderLocks };

/// One of those mutexes, made on first use and never destroyed. Each is held across every fork():
/// a pthread_atfork handler takes them all, in their order, before the fork and lets them go after
/// it in parent and child, so a child never finds one held by a thread the fork did not copy.
std::mutex& storeMutex(StoreMutex which);

/// Holds back the lines the stores log on this thread while it lives, and hands them to the log's
/// sink when the outermost one on the thread ends. Every call of a store declares one before it
/// takes its first mutex, so it ends after the last is let go: the host's sink may take locks of
/// its own or fork(), and the fork handlers take the stores' shared mutexes, so a sink called
/// under one of them could wait for ever.
///
/// A line a store logs on this thread while those lines are being handed to the sink (from a
/// store the sink itself calls) is dropped, not handed to the sink again: a sink that writes each
/// line into a store that refuses it would otherwise be called again for every refusal, without end.
class StoreLog {
  public:
    StoreLog();
    ~StoreLog();
    StoreLog(const StoreLog&) = delete;
    StoreLog& operator=(const StoreLog&) = delete;

    /// Logs `line`: held back while a StoreLog lives on this thread, else at once.
    static void add(std::string line);

  private:
    bool outermost_;
    std::vector<std::string> lines_;
};

/// An exclusive lock on a folder, held for as long as any holder lives. The stores of one process
/// on one folder share it, whatever path leads them there (it belongs to the folder's identity);
/// a store of another process cannot get it. Two processes writing one folder would each replace
/// the other's files and lose changes without a word, so the second one is refused.
///
/// The lock is an open-file-description record lock (fcntl F_OFD_SETLK, a write lock on the whole
/// file) on the file kFileName in the folder, opened for writing through a descriptor of the
/// folder. Only a user who may write that file can take it, and the file must be this user's and
/// closed to every other (mode 0600, as it is made): one that is not is refused with the reason,
/// since another user who can read it could keep the stores out with a read lock. No flock() of
/// the folder or of the file, by the host or anyone else, meets it; it does not go when another
/// descriptor of the file is closed; it excludes, both ways, the POSIX record lock that processes
/// of an earlier release take; and NFS hands it to the server. The file is made at a write, never
/// at a read: without it a read takes no lock, and the first write makes and locks it (or is
/// refused while another process holds the one it finds). On a read-only file system, where no
/// process can write, reads go ahead without a lock and every write is refused.
///
/// The stores read and write the folder's files through the folder's descriptor (directory()), so
/// a folder renamed or made again at its path while they work never gets a file meant for the one
/// locked. Both descriptors belong to this class, which opens them once per folder and process and
/// keeps them until the last holder lets go; then it unlocks before it closes, so a child made by
/// fork() that still carries a copy never keeps the folder. A child closes its copies (a
/// pthread_atfork handler) and never unlocks through them, which would release its parent's lock;
/// heldHere() is false there, and a lock the child asks for is a new one, refused while the
/// parent holds the folder. Every descriptor is close-on-exec.
///
/// A process of the same user may still rename another file over the lock file: that is tampering
/// with the SDK's files. confirm() before each write, and replaceFile() right before each file
/// takes its name, check that the file at the name is the one locked; one replaced is let go and
/// the new one locked (or the write refused), and the store reads its files again and writes
/// again. Only a write racing the rename by that instant can be lost that way.
class FolderLock {
  public:
    /// `missing`: there is no folder at the path (a read's answer: nothing was made). `moved`: the
    /// path no longer leads to the folder locked (confirm()). `replaced`: the lock file was replaced
    /// since the last confirm() and nothing was written (replaceFile()).
    enum class Status { ok, inUse, failed, missing, moved, replaced };
    static constexpr const char* kFileName = ".lock";

    /// Locks the folder `folder` leads to; any thread. With `create` (before a write) the folder
    /// (mode 0700) and its lock file are made when missing; without it (a read) nothing is made,
    /// and the answer is `missing` when there is no folder. `inUse`: another process holds it;
    /// `failed`: the folder or its lock file could not be created, opened or locked, or the lock
    /// file is no regular file of this user's closed to others (`error` says why).
    static std::shared_ptr<FolderLock> acquire(const std::filesystem::path& folder, bool create,
                                               Status& status, std::string& error);

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// True while `folder` (any path that led here) still leads to the folder locked; a host that
    /// removed its storage folder, made it again or moved it away makes it false, and the stores
    /// then let this lock go and take the one of the folder there now. Makes nothing.
    bool leadsHere(const std::filesystem::path& folder) const;

    /// Before a write into the folder (reached by `folder`): makes sure the folder at that path is
    /// still the one locked (`moved` when not) and that the lock file at its name is the one
    /// locked. A lock file removed or replaced while held keeps no process of an earlier release
    /// out any more, so the lock is taken again on the file there now (made when missing): `inUse`
    /// when such a process holds that one, `failed`, with `error`, when it cannot be locked. `epoch`
    /// tells the times that lock was taken apart: a store that read the folder's files under
    /// another epoch reads them again, as such a process may have written them in between.
    Status confirm(const std::filesystem::path& folder, std::uint64_t& epoch, std::string& error) const;
    /// The same without the path's check, for a write into the folder locked whatever its path
    /// leads to now.
    Status confirmLockFile(std::uint64_t& epoch, std::string& error) const;

    /// Replaces the folder's file `name` with `bytes` (mode 0600), through the folder's descriptor,
    /// once it has checked, right before the new file takes the name, that the lock file at its
    /// name is still the one locked. `replaced` when it is not (nothing written: confirm again,
    /// read the files again and write again); `failed`, with `error`, when the write failed.
    Status replaceFile(const std::string& name, ByteView bytes, std::string& error) const;
    /// The epoch confirm() last gave, without checking the lock file.
    std::uint64_t epoch() const;

    /// The folder locked.
    FileIdentity folder() const { return folder_; }
    /// A descriptor of the folder locked, for *at() calls; open for as long as this holder lives.
    int directory() const { return directory_; }

    /// Serialises, among the stores of this process, each change of one of the folder's files
    /// that reads the file, changes what it read and replaces it: two store objects on one file
    /// would otherwise each write back what they read before the other's change.
    std::mutex& writers() const { return *writers_; }

    /// False in a child process made by fork() after the lock was taken: the stores of the child
    /// must not write under their parent's lock.
    bool heldHere() const;

    /// Tests only: runs `hook` at the end of each confirm() that answers ok, once the lock's own
    /// mutex is let go, so a test can act between a store's check and its write; empty: none.
    static void setAfterConfirmForTesting(std::function<void()> hook);
    /// Tests only: runs `hook` with the file's name after each file replaceFile() put in place,
    /// outside every lock, so a test can act between two writes of one store call; empty: none.
    static void setAfterReplaceForTesting(std::function<void(const std::string& name)> hook);

  private:
    FolderLock(FileIdentity folder, int directory, pid_t owner, std::shared_ptr<std::mutex> writers)
        : folder_(folder), directory_(directory), owner_(owner), writers_(std::move(writers)) {}
    FileIdentity folder_;
    int directory_;
    pid_t owner_;
    std::shared_ptr<std::mutex> writers_;
};

}  // namespace kyrel::platform
