#include "kyrel/platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"

namespace kyrel::platform {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool writeAll(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FileReadResult readWholeFile(const std::filesystem::path& path, std::size_t maxSize) {
    return readWholeFileAt(AT_FDCWD, path.string(), maxSize);
}

FileReadResult readWholeFileAt(int folder, const std::string& name, std::size_t maxSize) {
    FileReadResult result;
    // Non-blocking, so a FIFO put in the file's place cannot hold the caller in open(); anything
    // that is not a regular file is refused below, and the flag is cleared before reading.
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {  // no such file (or a file where a folder should be)
            result.status = FileReadResult::Status::missing;
        } else {
            result.error = errnoText("open");
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = errnoText("fstat");
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.error = errnoText("fcntl");
        return result;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        result.status = FileReadResult::Status::tooLarge;
        result.error = "file larger than " + std::to_string(maxSize) + " bytes";
        return result;
    }
    Bytes bytes;
    std::uint8_t buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            secureWipe(bytes);
            result.error = errnoText("read");
            return result;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > maxSize) {  // grew while we read
            secureWipe(bytes);
            result.status = FileReadResult::Status::tooLarge;
            result.error = "file larger than " + std::to_string(maxSize) + " bytes";
            return result;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::memset(buffer, 0, sizeof buffer);
    result.status = FileReadResult::Status::ok;
    result.bytes = std::move(bytes);
    return result;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errnoText("open folder");
    return writeFileAtomicallyAt(dir.get(), path.filename().string(), bytes, mode);
}

std::optional<std::string> writeFileAtomicallyAt(int folder, const std::string& name, ByteView bytes,
                                                 mode_t mode, const std::function<bool()>& beforeRename) {
    // A temporary name of its own in the same folder (created 0600, never through a link), so the
    // rename below replaces the file in one step.
    std::string temp;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        try {
            temp = "." + name + "." + toHex(crypto::randomBytes(6));
        } catch (const crypto::CryptoError&) {
            return std::string("create temporary file: the random generator failed");
        }
        fd = FileDescriptor(
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return errnoText("create temporary file");
    auto fail = [&](std::string error) {
        ::unlinkat(folder, temp.c_str(), 0);
        return error;
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errnoText("fchmod"));
    if (!writeAll(fd.get(), bytes)) return fail(errnoText("write"));
    if (::fsync(fd.get()) != 0) return fail(errnoText("fsync"));
    if (::close(fd.release()) != 0) return fail(errnoText("close"));
    if (beforeRename && !beforeRename()) return fail("not put in place");
    if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(errnoText("rename"));
    ::fsync(folder);  // makes the rename itself durable
    return std::nullopt;
}

std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* homeRelative) {
    if (const char* base = std::getenv(variable); base && base[0] == '/') return std::filesystem::path(base) / "kyrel";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / homeRelative / "kyrel";
    }
    return std::nullopt;
}

namespace {

// Makes `folder` and any missing parents (mode 0700), noting in `made` each folder it made. The
// error text on failure, also when `folder` exists and is not a folder.
std::optional<std::string> makeFolders(const std::filesystem::path& folder,
                                       std::vector<std::filesystem::path>& made) {
    if (folder.empty()) return "empty folder path";
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) {
            made.push_back(current);
        } else if (errno != EEXIST) {
            return errnoText("mkdir");
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errnoText("stat");  // a link to nowhere, say
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    return makeFolders(folder, made);
}

std::optional<std::string> folderCouldBeMade(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    auto problem = makeFolders(folder, made);
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    return problem;
}

FileDescriptor openPrivateFolder(const std::filesystem::path& folder, std::string& error) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd) {
        // A link is refused with ENOTDIR or ELOOP, as a file that is no folder is.
        const bool notFolder = errno == ENOTDIR || errno == ELOOP;
        error = !notFolder ? errnoText("cannot be opened")
                : ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? "is a link"
                                                                              : "is not a folder";
        return FileDescriptor();
    }
    if (::fstat(fd.get(), &info) != 0) {
        error = errnoText("cannot be examined");
        return FileDescriptor();
    }
    if (info.st_uid != ::geteuid()) {
        error = "belongs to another user";
        return FileDescriptor();
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        error = "is writable by other users";
        return FileDescriptor();
    }
    // The parent of the folder just opened, not of its name: a rename meanwhile changes nothing.
    FileDescriptor parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent || ::fstat(parent.get(), &info) != 0) {
        error = errnoText("has a parent that cannot be examined");
        return FileDescriptor();
    }
    if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX)) {
        error = "lies in a folder every user may write to";
        return FileDescriptor();
    }
    return fd;
}

std::optional<FileIdentity> folderIdentity(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A tests-only hook, set from any thread. It is called outside its own mutex (and outside every
// other lock of the caller's), so a hook may create and remove files, fork, or call the stores.
template <typename... Args>
class TestHook {
  public:
    void set(std::function<void(Args...)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = hook ? std::make_shared<const std::function<void(Args...)>>(std::move(hook)) : nullptr;
    }
    void operator()(Args... args) {
        std::shared_ptr<const std::function<void(Args...)>> hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook) (*hook)(args...);
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<const std::function<void(Args...)>> hook_;
};

TestHook<const std::filesystem::path&>& creationHook() {
    static auto* h = new TestHook<const std::filesystem::path&>;
    return *h;
}

int flockRetried(int fd, int operation) {
    int result;
    while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return result;
}

// How long createHeldFile() lets another hold on a file it has just made keep it from its own.
// A removal of unheld files holds a file only from its check to the unlink, a few system calls,
// so half a second covers one that a busy machine set aside for a while. A longer hold is someone
// else's use of our file (another process of the user that took it first, a cleaner stopped in
// that moment or a child that inherited its descriptor), which could last for ever: waiting for
// it would hang the start of a recording or of a video-call page instead of failing it.
constexpr std::chrono::milliseconds kHoldWait{500};

// Holds `fd` (an exclusive flock) within `bound`: tries without blocking, with pauses that grow
// from 1 ms to 50 ms in between, so a short hold by another costs little and a long one no more
// than the bound. 0 once held; else -1 with errno set, EWOULDBLOCK when another still holds it.
// The clock is the steady one, never the dispatch clock that tests replace and step by hand.
int holdWithin(int fd, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::steady_clock::duration pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flockRetried(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

void setBetweenCreationAndHoldForTesting(std::function<void(const std::filesystem::path&)> hook) {
    creationHook().set(std::move(hook));
}

FileDescriptor createHeldFile(const std::filesystem::path& path, mode_t mode) {
    // Two tries for an entry left at the name, two for a removal that took the new file.
    constexpr int kAttempts = 4;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            if (errno != EEXIST) return fd;
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fd;
            continue;
        }
        creationHook()(path);
        // A failure takes our file away from its name (only ours: the name may lead to another's
        // by now) and keeps errno.
        const auto giveUp = [&] {
            const int saved = errno;
            struct stat mine {};
            struct stat named {};
            if (::fstat(fd.get(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(mine, named))
                ::unlink(path.c_str());
            errno = saved;
            return FileDescriptor();
        };
        if (::fchmod(fd.get(), mode) != 0) return giveUp();
        // Until it is held, the new file looks like a crashed run's to a removal of unheld files
        // in this or another process, which may take hold of it first and unlink it. The hold
        // waits for such a removal to end, within kHoldWait; a file no longer at its name then is
        // made again. A file still at its name and still held by another is not ours to use.
        const bool held = holdWithin(fd.get(), kHoldWait) == 0;
        if (!held && errno != EWOULDBLOCK) return giveUp();
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd.get(), &mine) != 0) return giveUp();
        if (::lstat(path.c_str(), &named) != 0 || !sameFile(mine, named)) continue;
        if (held) return fd;
        errno = EWOULDBLOCK;
        return giveUp();
    }
    errno = EAGAIN;
    return FileDescriptor();
}

int removeUnheldFiles(int folder, const std::function<bool(std::string_view)>& ours) {
    std::vector<std::string> names;
    {
        // A descriptor of its own for reading the entries; closedir() closes it.
        DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return 0;
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view name(entry->d_name);
            if (name != "." && name != ".." && ours(name)) names.emplace_back(name);
        }
        ::closedir(dir);
    }
    int failed = 0;
    for (const auto& name : names) {
        struct stat entry {};
        if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode)) continue;
        FileDescriptor held;  // our own hold on a regular file, from the check until it is unlinked
        if (S_ISREG(entry.st_mode)) {
            held = FileDescriptor(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat opened {};
            if (!held || ::fstat(held.get(), &opened) != 0 || !sameFile(entry, opened)) {
                ++failed;
                continue;
            }
            if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use by a live run
            struct stat now {};
            if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(entry, now)) continue;
        }
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) ++failed;
    }
    return failed;
}

namespace {

constexpr std::size_t kStoreMutexes = static_cast<std::size_t>(StoreMutex::folderLocks) + 1;

std::mutex* storeMutexes() {
    static auto* all = new std::mutex[kStoreMutexes];
    return all;
}

bool unlockWhole(int fd) {
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

struct LockEntry {
    // -1 in a child made by fork(): its copies were closed there.
    int folderFd;    // of the folder, for *at() calls
    int lockFileFd;  // of the lock file, locked; -1 also while none is (no write made it yet, or read-only)
    int holders;
    pid_t owner;          // the process that took the lock; any other one inherited the entry by fork()
    std::uint64_t epoch;  // one more each time the lock file is locked anew
    std::shared_ptr<std::mutex> writers;

    // Releases nothing of the parent's in a child: the lock belongs to the open file description
    // the two share until both are closed. An unlock here would release the parent's lock.
    void closeAll() {
        if (folderFd >= 0) ::close(folderFd);
        if (lockFileFd >= 0) ::close(lockFileFd);
        folderFd = lockFileFd = -1;
    }
    // In the owner, once the last holder let go: unlocked first, for every copy of the descriptor a
    // child made without fork()'s handlers may still carry.
    void release() {
        if (lockFileFd >= 0) unlockWhole(lockFileFd);
        closeAll();
    }
};
// By the folder's identity, so every path to one folder finds the one descriptor of it.
std::map<FileIdentity, LockEntry>& lockTable() {
    static auto* table = new std::map<FileIdentity, LockEntry>;
    return *table;
}

// Every shared mutex of the stores is held across fork() (prepare), so in the child none is held
// by a thread that was not copied and nothing they guard is halfway changed. The child closes
// its copies of the locked folders' and lock files' descriptors, which releases nothing of the
// parent's but keeps a helper that outlives the parent from holding its folders (the lock lasts
// while any copy of its descriptor is open); the handler only reads the table, stores -1 and
// calls close(): nothing there allocates or waits.
void lockStoresBeforeFork() {
    for (std::size_t i = 0; i < kStoreMutexes; ++i) storeMutexes()[i].lock();
}
void unlockStores() {
    for (std::size_t i = kStoreMutexes; i-- > 0;) storeMutexes()[i].unlock();
}
void unlockStoresInChild() {
    for (auto& [key, entry] : lockTable()) entry.closeAll();
    unlockStores();
}

bool followsFork() {
    static const bool registered = [] {
        storeMutexes();  // made before any fork() can need them
        lockTable();
        return ::pthread_atfork(lockStoresBeforeFork, unlockStores, unlockStoresInChild) == 0;
    }();
    return registered;
}

// Opens the lock file in `folder` for writing (made when missing with `create`, never through a
// link) and locks it. With `create` false, no lock file or a read-only file system gives no
// descriptor and status ok: a read needs no lock where no process can have written.
FileDescriptor lockFileIn(int folder, bool create, FolderLock::Status& status, std::string& error) {
    status = FolderLock::Status::failed;
    FileDescriptor fd(
        ::openat(folder, FolderLock::kFileName,
                 O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat info {};
    if (!fd) {
        if (!create && (errno == ENOENT || errno == EROFS)) status = FolderLock::Status::ok;
        error = errno == ELOOP   ? "the lock file is a link"
                : errno == EROFS ? "the folder is on a read-only file system"
                                 : errnoText("open lock file");
        return fd;
    }
    if (::fstat(fd.get(), &info) != 0) {
        error = errnoText("examine lock file");
        return FileDescriptor();
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the lock file is not a regular file";
        return FileDescriptor();
    }
    // Whoever may read the file may take a read lock that keeps the stores out.
    if (info.st_uid != ::geteuid()) {
        error = "the lock file belongs to another user";
        return FileDescriptor();
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        error = "the lock file is open to other users";
        return FileDescriptor();
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;  // from the start, length 0: the whole file
    if (::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) {
        if (errno == EACCES || errno == EAGAIN) {
            status = FolderLock::Status::inUse;
            error = "the folder is in use by another process";
        } else {
            error = errnoText("lock");
        }
        return FileDescriptor();
    }
    status = FolderLock::Status::ok;
    return fd;
}

// True while the lock file at its name in the entry's folder is the one the entry holds locked.
bool holdsLockFile(const LockEntry& entry) {
    struct stat held {};
    struct stat named {};
    return entry.lockFileFd >= 0 && ::fstat(entry.lockFileFd, &held) == 0 &&
           ::fstatat(entry.folderFd, FolderLock::kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(held, named);
}

TestHook<>& confirmHook() {
    static auto* h = new TestHook<>;
    return *h;
}

TestHook<const std::string&>& replaceHook() {
    static auto* h = new TestHook<const std::string&>;
    return *h;
}

}  // namespace

std::mutex& storeMutex(StoreMutex which) {
    followsFork();
    return storeMutexes()[static_cast<std::size_t>(which)];
}

// ---- held-back log lines -----------------------------------------------------------------------

namespace {
thread_local std::vector<std::string>* heldBackLines = nullptr;
// Set while a StoreLog hands its lines to the sink: what a store the sink calls logs then is
// dropped, or a sink writing into a refused store would be handed its own refusal without end.
thread_local bool delivering = false;
}  // namespace

StoreLog::StoreLog() : outermost_(heldBackLines == nullptr) {
    if (outermost_) heldBackLines = &lines_;
}

StoreLog::~StoreLog() {
    if (!outermost_) return;
    heldBackLines = nullptr;     // a store the sink calls declares an outermost StoreLog of its own
    if (lines_.empty()) return;  // as that one always is: add() drops lines while the sink runs
    delivering = true;
    for (const auto& line : lines_) {
        try {
            logLine(line);
        } catch (...) {
            // A sink that throws loses its line; it must not end the process from a destructor.
        }
    }
    delivering = false;
}

void StoreLog::add(std::string line) {
    if (delivering) return;
    if (heldBackLines) {
        heldBackLines->push_back(std::move(line));
    } else {
        logLine(line);
    }
}

// ---- folder lock -------------------------------------------------------------------------------

std::shared_ptr<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, bool create,
                                                Status& status, std::string& error) {
    status = Status::failed;
    if (!followsFork()) {
        error = "cannot follow fork()";
        return nullptr;
    }
    if (create) {
        if (auto problem = ensurePrivateFolder(folder)) {
            error = *problem;
            return nullptr;
        }
    }
    const pid_t self = ::getpid();
    // One descriptor of a folder per process. Looked up and opened under the table's lock, so a
    // fork() never meets a descriptor that is not in the table yet.
    std::lock_guard lock(storeMutex(StoreMutex::folderLocks));
    auto& table = lockTable();
    // Entries a fork() brought along are the parent's locks, never this process's; their
    // descriptors were closed at the fork, unless the child was made without fork()'s handlers.
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.owner == self) {
            ++it;
        } else {
            it->second.closeAll();
            it = table.erase(it);
        }
    }
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!dir || ::fstat(dir.get(), &info) != 0) {
        if (!create && errno == ENOENT) status = Status::missing;
        error = errnoText("open folder");
        return nullptr;
    }
    const FileIdentity key{info.st_dev, info.st_ino};
    if (auto it = table.find(key); it != table.end()) {
        ++it->second.holders;
        status = Status::ok;
        return std::shared_ptr<FolderLock>(
            new FolderLock(key, it->second.folderFd, self, it->second.writers));
    }
    FileDescriptor lockFile = lockFileIn(dir.get(), create, status, error);
    if (status != Status::ok) return nullptr;
    auto writers = std::make_shared<std::mutex>();
    const int directory = dir.get();
    table.emplace(key, LockEntry{dir.release(), lockFile.release(), 1, self, 1, writers});
    return std::shared_ptr<FolderLock>(new FolderLock(key, directory, self, std::move(writers)));
}

bool FolderLock::leadsHere(const std::filesystem::path& folder) const {
    const auto identity = folderIdentity(folder);
    return identity && *identity == folder_;
}

FolderLock::Status FolderLock::confirm(const std::filesystem::path& folder, std::uint64_t& epoch,
                                       std::string& error) const {
    if (!leadsHere(folder)) {
        error = "the folder was removed or replaced";
        return Status::moved;
    }
    return confirmLockFile(epoch, error);
}

FolderLock::Status FolderLock::confirmLockFile(std::uint64_t& epoch, std::string& error) const {
    {
        std::lock_guard lock(storeMutex(StoreMutex::folderLocks));
        auto& table = lockTable();
        auto it = table.find(folder_);
        if (!heldHere() || it == table.end() || it->second.owner != owner_ || it->second.folderFd < 0) {
            error = "the folder's lock belongs to another process";
            return Status::failed;
        }
        LockEntry& entry = it->second;
        if (!holdsLockFile(entry)) {
            Status status;
            FileDescriptor fd = lockFileIn(entry.folderFd, true, status, error);
            if (!fd) return status;
            // The file that left the name is closed, which releases its lock; nothing relies on it.
            if (entry.lockFileFd >= 0) ::close(entry.lockFileFd);
            entry.lockFileFd = fd.release();
            ++entry.epoch;
        }
        epoch = entry.epoch;
    }
    confirmHook()();  // outside the lock table's mutex
    return Status::ok;
}

FolderLock::Status FolderLock::replaceFile(const std::string& name, ByteView bytes,
                                           std::string& error) const {
    bool replaced = false;
    auto failure = writeFileAtomicallyAt(directory_, name, bytes, 0600, [&] {
        std::lock_guard lock(storeMutex(StoreMutex::folderLocks));
        auto& table = lockTable();
        auto it = table.find(folder_);
        replaced = it == table.end() || it->second.owner != owner_ || !holdsLockFile(it->second);
        return !replaced;
    });
    if (replaced) {
        error = "the lock file was replaced";
        return Status::replaced;
    }
    if (failure) {
        error = *failure;
        return Status::failed;
    }
    replaceHook()(name);
    return Status::ok;
}

void FolderLock::setAfterReplaceForTesting(std::function<void(const std::string&)> hook) {
    replaceHook().set(std::move(hook));
}

void FolderLock::setAfterConfirmForTesting(std::function<void()> hook) {
    confirmHook().set(std::move(hook));
}

std::uint64_t FolderLock::epoch() const {
    std::lock_guard lock(storeMutex(StoreMutex::folderLocks));
    auto& table = lockTable();
    auto it = table.find(folder_);
    return it == table.end() ? 0 : it->second.epoch;
}

bool FolderLock::heldHere() const {
    return owner_ == ::getpid();
}

FolderLock::~FolderLock() {
    if (!heldHere()) return;  // the parent's lock, inherited by fork(): the parent releases it
    std::lock_guard lock(storeMutex(StoreMutex::folderLocks));
    auto& table = lockTable();
    auto it = table.find(folder_);
    if (it == table.end() || it->second.owner != owner_ || --it->second.holders > 0) return;
    it->second.release();
    table.erase(it);
}

}  // namespace kyrel::platform
