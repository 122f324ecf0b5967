#include "kyrel/platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace kyrel::platform
