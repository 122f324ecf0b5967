#include "kyrel/platform/device/CachesDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace kyrel::platform {

namespace {
struct Setting {
    std::mutex mutex;
    std::filesystem::path folder;
};
Setting& setting() {
    static auto* s = new Setting;
    return *s;
}

constexpr const char* kNoFolder = "no caches folder: neither XDG_CACHE_HOME nor HOME is an absolute path";

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::deque<std::string> componentsOf(const std::filesystem::path& path) {
    std::deque<std::string> parts;
    for (const auto& part : path.relative_path())
        if (!part.empty()) parts.push_back(part.string());
    return parts;
}

// A folder on the way whose entries another user may rename or replace: one that others may
// write to without the sticky bit (which keeps an entry with its owner and the folder's). A
// group-writable folder of this user's own is accepted: with one private group per user
// (umask 002) the user's own folders are group-writable. A named entry of its access ACL is
// checked apart (namedEntryMayWrite), as the mode alone does not show it.
bool othersMayReplaceEntries(const struct stat& folder, uid_t self) {
    if (folder.st_mode & S_ISVTX) return false;
    return (folder.st_mode & S_IWOTH) || ((folder.st_mode & S_IWGRP) && folder.st_uid != self);
}

// The folder's access ACL as the kernel stores it, empty when it has none (or its file system
// keeps none); nullopt, with errno set, when it cannot be read. The walk holds O_PATH
// descriptors, which the *xattr calls refuse: the attribute is read through the descriptor's
// /proc entry, which leads to the very folder held whatever its path leads to now. Without
// /proc the folder is opened again through its descriptor (".", which no one can swap), which
// needs read permission on it.
std::optional<std::vector<unsigned char>> accessAclOf(int pathFd) {
    constexpr const char* kAccessAcl = "system.posix_acl_access";
    const std::string procEntry = "/proc/self/fd/" + std::to_string(pathFd);
    FileDescriptor reopened;
    auto read = [&](void* data, std::size_t size) -> ssize_t {
        if (!reopened) {
            const ssize_t length = ::getxattr(procEntry.c_str(), kAccessAcl, data, size);
            if (length >= 0 || errno != ENOENT) return length;
            reopened = FileDescriptor(::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!reopened) return -1;
        }
        return ::fgetxattr(reopened.get(), kAccessAcl, data, size);
    };
    std::vector<unsigned char> acl;
    // The ACL may grow between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) break;
        acl.resize(static_cast<std::size_t>(size));
        const ssize_t length = read(acl.data(), acl.size());
        if (length >= 0) {
            acl.resize(static_cast<std::size_t>(length));
            return acl;
        }
        if (errno != ERANGE) break;
    }
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<unsigned char>();
    return std::nullopt;
}

// Whether the ACL lets a named user or group write: such an entry with write, which the mask
// lets through. The owning group's entry is left to the mode's rules; with named entries the
// mode's group bits show the mask, so a folder of this user's that reads 0775 may still let
// any one user it names replace its entries. nullopt when the ACL is not one this code reads.
std::optional<bool> namedEntryMayWrite(const std::vector<unsigned char>& acl) {
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint16_t kUser = 0x02, kGroup = 0x08, kMask = 0x10, kWrite = 0x02;
    constexpr std::size_t kHeader = 4, kEntry = 8;
    auto le = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = bytes; i-- > 0;) value = value << 8 | acl[at + i];
        return value;
    };
    if (acl.empty()) return false;
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0 || le(0, 4) != kVersion)
        return std::nullopt;
    bool namedWrite = false;
    bool maskWrite = true;  // a mask is there whenever named entries are
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        const auto tag = le(at, 2);
        const bool write = le(at + 2, 2) & kWrite;
        if (tag == kUser || tag == kGroup) namedWrite = namedWrite || write;
        if (tag == kMask) maskWrite = write;
    }
    return namedWrite && maskWrite;
}

bool trustedOwner(uid_t owner, uid_t self) {
    return owner == self || owner == 0;
}

// Walks `folder` from "/" one component at a time, as the kernel resolves it (links followed,
// ".." taken from the folder actually reached), and checks every folder on the way and every
// link it follows: none may belong to another user than root, and no folder may let another
// user replace its entries. Checking only the last folder's parent would leave a path through
// another user's folder or link, or under a world-writable folder, that another user can
// rename away or relink after the check, so files created by path later land in a folder of
// theirs. With every step checked, no one but this user and root can change where the path
// leads. The last component itself is neither checked nor followed when it is a link: that is
// openPrivateFolder()'s, which holds it to stricter rules. `create` makes missing folders
// (0700), each relative to the checked folder that holds it.
std::optional<std::string> checkPath(const std::filesystem::path& folder, bool create) {
    const uid_t self = ::geteuid();
    auto checked = [self](int fd) -> std::optional<std::string> {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return errnoText("has a folder on its path that cannot be examined");
        if (!trustedOwner(info.st_uid, self)) return "lies under a folder of another user";
        if (othersMayReplaceEntries(info, self)) return "lies under a folder other users may write to";
        // Only a folder whose mode shows group write can hold a named entry that may write, and
        // the sticky bit keeps entries with their owners whoever may write.
        if ((info.st_mode & S_IWGRP) && !(info.st_mode & S_ISVTX)) {
            const auto acl = accessAclOf(fd);
            if (!acl) return errnoText("has a folder on its path whose access list cannot be read");
            const auto namedWrite = namedEntryMayWrite(*acl);
            if (!namedWrite) return "has a folder on its path with an access list of an unknown form";
            if (*namedWrite) return "lies under a folder its access list lets other users write to";
        }
        return std::nullopt;
    };
    auto openRoot = [] { return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };
    FileDescriptor at = openRoot();
    if (!at) return errnoText("cannot be reached");
    if (auto problem = checked(at.get())) return problem;
    std::deque<std::string> rest = componentsOf(folder);
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == ".") continue;
        const bool last = rest.empty();
        if (name != "..") {
            struct stat entry {};
            if (::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT || !create) return errnoText("cannot be reached");
                if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errnoText("mkdir");
                if (::fstatat(at.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                    return errnoText("cannot be reached");
            }
            if (S_ISLNK(entry.st_mode)) {
                if (last) return std::nullopt;
                if (!trustedOwner(entry.st_uid, self)) return "lies behind a link of another user";
                if (++links > kMaxLinks) return "lies behind too many links";
                std::string target(PATH_MAX, '\0');
                const ssize_t length = ::readlinkat(at.get(), name.c_str(), target.data(), target.size());
                if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                    return "lies behind a link that cannot be read";
                target.resize(static_cast<std::size_t>(length));
                const std::filesystem::path leadsTo(target);
                auto parts = componentsOf(leadsTo);
                rest.insert(rest.begin(), parts.begin(), parts.end());
                if (leadsTo.is_absolute()) {
                    at = openRoot();
                    if (!at) return errnoText("cannot be reached");
                }
                continue;
            }
        }
        if (last) return std::nullopt;
        FileDescriptor next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errnoText("cannot be reached");
        if (auto problem = checked(next.get())) return problem;
        at = std::move(next);
    }
    return std::nullopt;
}

FileDescriptor openChecked(const std::filesystem::path& folder, bool create, std::string& problem) {
    if (auto failed = checkPath(folder, create)) {
        problem = *failed;
        return FileDescriptor();
    }
    // A folder that was already there must be ours alone: a folder others may write to, or
    // replace, lets them plant links or files where the session videos go.
    return openPrivateFolder(folder, problem);
}

}  // namespace

void CachesDirectory::setLocation(std::filesystem::path folder) {
    std::error_code ec;
    if (!folder.empty() && folder.is_relative()) folder = std::filesystem::absolute(folder, ec);
    std::lock_guard lock(setting().mutex);
    setting().folder = ec ? std::filesystem::path() : std::move(folder);
}

std::optional<std::filesystem::path> CachesDirectory::location() {
    {
        std::lock_guard lock(setting().mutex);
        if (!setting().folder.empty()) return setting().folder;
    }
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

FileDescriptor CachesDirectory::open(std::string& problem) {
    auto folder = location();
    if (!folder) {
        problem = kNoFolder;
        return FileDescriptor();
    }
    return openChecked(*folder, false, problem);
}

std::variant<std::filesystem::path, std::string> CachesDirectory::ensure() {
    auto folder = location();
    if (!folder) return std::string(kNoFolder);
    std::string problem;
    if (!openChecked(*folder, true, problem)) return "the caches folder " + problem;
    return *folder;
}

}  // namespace kyrel::platform
