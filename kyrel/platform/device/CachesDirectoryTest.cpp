#include "kyrel/platform/device/CachesDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tuple>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

// A folder others may write to (or someone else's, or one others may move away and replace)
// would let them plant links where the session videos go: only a private folder of this user is
// used, and never through a link.
TEST(CachesDirectory, AnExistingFolderIsUsedOnlyWhenItIsThisUsersAlone) {
    testing::TempFolder temp;
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        mode_t parentMode;
        bool usable;
    };
    std::vector<Case> cases = {
        {"own, 0700", 0700, false, 0700, true},
        {"own, 0755", 0755, false, 0700, true},
        {"world-writable", 0777, false, 0700, false},
        {"world-writable and sticky", 01777, false, 0700, false},
        {"group-writable", 0770, false, 0700, false},
        {"own, in a world-writable folder", 0700, false, 0777, false},
        {"own, in a world-writable sticky folder", 0700, false, 01777, true},
        {"own, in a group-writable folder", 0700, false, 0770, true},
    };
    // Only root can hand a folder to someone else.
    if (::geteuid() == 0) cases.push_back({"another user's", 0700, true, 0700, false});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parent = temp / ("parent" + std::to_string(n++));
        const auto folder = parent / "caches";
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        CachesDirectory::setLocation(folder);
        const auto ensured = CachesDirectory::ensure();
        EXPECT_EQ(std::holds_alternative<std::filesystem::path>(ensured), c.usable);
        // A link to it is no folder of ours, whoever made it and wherever it leads.
        const auto link = temp / ("link" + std::to_string(n));
        std::filesystem::create_symlink(folder, link);
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        CachesDirectory::setLocation(link);
        const auto throughLink = CachesDirectory::ensure();
        ASSERT_TRUE(std::holds_alternative<std::string>(throughLink));
        EXPECT_EQ(std::get<std::string>(throughLink), "the caches folder is a link");
    }
    CachesDirectory::setLocation(temp / "new" / "caches");
    const auto made = CachesDirectory::ensure();
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(made));
    struct stat info {};
    ASSERT_EQ(::stat(std::get<std::filesystem::path>(made).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    CachesDirectory::setLocation({});
}

// Whoever may rename or relink any folder on the way to the caches folder can turn its path
// elsewhere after the check, and files made there by path would land in a folder of theirs:
// every folder and link from "/" on must be this user's or root's, and no folder on the way may
// let others replace its entries (writable by others without the sticky bit). Each case builds
// its folders in `base` and gives the caches folder's path (not made yet: ensure() makes it).
struct PathCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& base)> make;
    bool usable;
};

std::filesystem::path folderWithMode(const std::filesystem::path& folder, mode_t mode, uid_t owner = ::geteuid()) {
    std::filesystem::create_directories(folder);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    if (owner != ::geteuid()) EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
    return folder;
}

void expectUsable(const std::vector<PathCase>& cases) {
    testing::TempFolder temp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = c.make(temp / ("case" + std::to_string(n++)));
        CachesDirectory::setLocation(folder);
        const auto ensured = CachesDirectory::ensure();
        EXPECT_EQ(std::holds_alternative<std::filesystem::path>(ensured), c.usable)
            << (c.usable ? std::get<std::string>(ensured) : "");
        // The session start's cleanup opens it under the same checks.
        std::string problem;
        EXPECT_EQ(static_cast<bool>(CachesDirectory::open(problem)), c.usable) << problem;
    }
    CachesDirectory::setLocation({});
}

TEST(CachesDirectory, EveryFolderAndLinkOnItsPathIsCheckedFromTheRoot) {
    expectUsable({
        {"our own folder", [](const auto& base) { return base / "parent" / "caches"; }, true},
        {"under a world-writable grandparent",
         [](const auto& base) { return folderWithMode(base / "open", 0777) / "parent" / "caches"; }, false},
        {"under a world-writable sticky grandparent, as in /tmp",
         [](const auto& base) { return folderWithMode(base / "sticky", 01777) / "parent" / "caches"; }, true},
        {"through our own link (root's, when run as root)",
         [](const auto& base) {
             std::filesystem::create_directories(base / "real");
             std::filesystem::create_directory_symlink("real", base / "link");
             return base / "link" / "caches";
         },
         true},
        {"through a link into a world-writable folder",
         [](const auto& base) {
             folderWithMode(base / "open", 0777);
             std::filesystem::create_directories(base / "open" / "inner" / "parent");
             std::filesystem::create_directory_symlink(base / "open" / "inner", base / "link");
             return base / "link" / "parent" / "caches";
         },
         false},
        {"back out of a world-writable folder by ..",
         [](const auto& base) {
             std::filesystem::create_directories(folderWithMode(base / "open", 0777) / "inner");
             return base / "open" / "inner" / ".." / ".." / "caches";
         },
         false},
    });
}

// One entry of an access ACL, as the kernel stores it in "system.posix_acl_access".
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id = 0xffffffff;
};
constexpr std::uint16_t kAclUser = 0x02, kAclGroup = 0x08, kReadExecute = 05, kAll = 07;

// Gives `folder` an access ACL of rwx for its owner, r-x for its group and others, the `named`
// entries and the `mask`; the kernel sets the mode's group bits to the mask. False when its
// file system keeps no ACLs.
bool setAcl(const std::filesystem::path& folder, std::vector<AclEntry> named, std::uint16_t mask) {
    named.push_back({0x01, kAll});
    named.push_back({0x04, kReadExecute});
    named.push_back({0x10, mask});
    named.push_back({0x20, kReadExecute});
    // The kernel takes the entries only in order of tag, then of id.
    std::sort(named.begin(), named.end(), [](const AclEntry& a, const AclEntry& b) {
        return std::tie(a.tag, a.id) < std::tie(b.tag, b.id);
    });
    std::vector<unsigned char> blob = {2, 0, 0, 0};
    for (const auto& entry : named) {
        for (unsigned value : {unsigned(entry.tag), unsigned(entry.perm)})
            blob.insert(blob.end(),
                        {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)});
        for (int shift = 0; shift < 32; shift += 8)
            blob.push_back(static_cast<unsigned char>(entry.id >> shift));
    }
    if (::setxattr(folder.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0) return true;
    EXPECT_TRUE(errno == ENOTSUP) << std::strerror(errno);
    return false;
}

std::filesystem::path folderWithAcl(const std::filesystem::path& folder, std::vector<AclEntry> named,
                                    std::uint16_t mask) {
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(setAcl(folder, std::move(named), mask));
    return folder;
}

// A folder of this user's reads 0775 whether its group is the user's private one or its ACL
// lets one more user or group write: only the latter may replace its entries.
TEST(CachesDirectory, NoFolderOnItsPathLetsAUserOrGroupItsAccessListNamesWrite) {
    {
        testing::TempFolder probe;
        if (!setAcl(probe.path(), {}, kAll))
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    }
    constexpr std::uint32_t other = 65534;
    expectUsable({
        {"under a folder whose ACL lets another user write",
         [](const auto& base) {
             return folderWithAcl(base / "acl", {{kAclUser, kAll, other}}, kAll) / "parent" / "caches";
         },
         false},
        {"under a folder whose ACL lets another group write",
         [](const auto& base) {
             return folderWithAcl(base / "acl", {{kAclGroup, kAll, other}}, kAll) / "parent" / "caches";
         },
         false},
        {"under a folder whose ACL lets another user read only",
         [](const auto& base) {
             return folderWithAcl(base / "acl",
                                  {{kAclUser, kReadExecute, other}, {kAclGroup, kReadExecute, other}}, kAll) /
                    "parent" / "caches";
         },
         true},
        {"under a folder whose ACL mask keeps another user's write",
         [](const auto& base) {
             return folderWithAcl(base / "acl", {{kAclUser, kAll, other}}, kReadExecute) / "parent" /
                    "caches";
         },
         true},
    });
}

TEST(CachesDirectory, NoFolderOrLinkOnItsPathBelongsToAnotherUserButRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder or a link to another user";
    constexpr uid_t other = 65534;
    expectUsable({
        {"in a folder of another user",
         [](const auto& base) { return folderWithMode(base / "theirs", 0755, other) / "caches"; }, false},
        {"in a sticky world-writable folder of another user",
         [](const auto& base) { return folderWithMode(base / "theirs", 01777, other) / "caches"; }, false},
        {"through a link of another user",
         [](const auto& base) {
             std::filesystem::create_directories(base / "real");
             std::filesystem::create_directory_symlink("real", base / "link");
             EXPECT_EQ(::lchown((base / "link").c_str(), other, other), 0);
             return base / "link" / "caches";
         },
         false},
    });
}

}  // namespace
}  // namespace kyrel::platform
