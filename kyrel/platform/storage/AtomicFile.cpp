#include "kyrel/platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace kyrel::platform {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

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

}  // namespace

FileReadResult readWholeFile(const std::filesystem::path& path, std::size_t maxSize) {
    FileReadResult result;
    // Non-blocking, so a FIFO put in the file's place cannot hold the caller in open(); anything
    // that is not a regular file is refused below, and the flag is cleared before reading.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));  // created with mode 0600
    if (fd.get() < 0) return errnoText("create temporary file");
    const std::string tempPath(name.data());
    auto fail = [&](const char* what) {
        std::string error = errnoText(what);
        ::unlink(tempPath.c_str());
        return error;
    };
    if (::fchmod(fd.get(), mode) != 0) return fail("fchmod");
    if (!writeAll(fd.get(), bytes)) return fail("write");
    if (::fsync(fd.get()) != 0) return fail("fsync");
    if (::close(fd.release()) != 0) return fail("close");
    if (::rename(tempPath.c_str(), path.c_str()) != 0) return fail("rename");
    // Make the rename itself durable.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return std::nullopt;
}

std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* homeRelative) {
    if (const char* base = std::getenv(variable); base && base[0] == '/') return std::filesystem::path(base) / "kyrel";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / homeRelative / "kyrel";
    }
    return std::nullopt;
}

std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return "empty folder path";
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return errnoText("mkdir");
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return errnoText("stat");
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    return std::nullopt;
}

namespace {

struct LockEntry {
    int fd;
    int holders;
    pid_t owner;  // the process that took the lock; any other one inherited the entry by fork()
};
std::mutex& lockMutex() {
    static auto* m = new std::mutex;
    return *m;
}
template <class Key>
std::map<Key, LockEntry>& lockTable() {
    static auto* table = new std::map<Key, LockEntry>;
    return *table;
}

}  // namespace

std::shared_ptr<FolderLock> FolderLock::acquire(const std::filesystem::path& folder, Status& status,
                                                std::string& error) {
    status = Status::failed;
    if (auto problem = ensurePrivateFolder(folder)) {
        error = *problem;
        return nullptr;
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        error = errnoText("open folder");
        return nullptr;
    }
    const Key key{info.st_dev, info.st_ino};
    const pid_t self = ::getpid();
    // One lock per folder and process: a second flock() from this process on another descriptor
    // would conflict with the first.
    std::lock_guard lock(lockMutex());
    auto& table = lockTable<Key>();
    // Entries a fork() brought along are the parent's locks, not this process's. Closing their
    // descriptors here leaves the parent's locks in place (flock holds until every descriptor of
    // the open file is closed), and the flock() below then meets the parent's lock.
    std::erase_if(table, [self](const auto& entry) {
        if (entry.second.owner == self) return false;
        ::close(entry.second.fd);
        return true;
    });
    if (auto it = table.find(key); it != table.end()) {
        ++it->second.holders;
    } else {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                status = Status::inUse;
                error = "the folder is in use by another process";
            } else {
                error = errnoText("flock");
            }
            return nullptr;
        }
        table.emplace(key, LockEntry{fd.release(), 1, self});
    }
    status = Status::ok;
    return std::shared_ptr<FolderLock>(new FolderLock(key, self));
}

bool FolderLock::heldHere() const {
    return owner_ == ::getpid();
}

FolderLock::~FolderLock() {
    if (!heldHere()) return;  // the parent's lock, inherited by fork(): the parent releases it
    std::lock_guard lock(lockMutex());
    auto& table = lockTable<Key>();
    auto it = table.find(key_);
    if (it == table.end() || it->second.owner != owner_ || --it->second.holders > 0) return;
    ::close(it->second.fd);  // releases the flock
    table.erase(it);
}

}  // namespace kyrel::platform
