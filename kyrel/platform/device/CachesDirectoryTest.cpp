#include "kyrel/platform/device/CachesDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace kyrel::platform
