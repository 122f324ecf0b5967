#include "kyrel/platform/device/CachesDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

// A folder others may write to (or someone else's) would let them plant links where the
// session videos go: only a private folder of this user is used.
TEST(CachesDirectory, AnExistingFolderIsUsedOnlyWhenItIsThisUsersAlone) {
    testing::TempFolder temp;
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        bool usable;
    };
    std::vector<Case> cases = {
        {"own, 0700", 0700, false, true},
        {"own, 0755", 0755, false, true},
        {"world-writable", 0777, false, false},
        {"world-writable and sticky", 01777, false, false},
        {"group-writable", 0770, false, false},
    };
    // Only root can hand a folder to someone else.
    if (::geteuid() == 0) cases.push_back({"another user's", 0700, true, false});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = temp / ("caches" + std::to_string(n++));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        CachesDirectory::setLocation(folder);
        const auto ensured = CachesDirectory::ensure();
        EXPECT_EQ(std::holds_alternative<std::filesystem::path>(ensured), c.usable);
        // Through a link the folder it leads to is judged.
        const auto link = temp / ("link" + std::to_string(n));
        std::filesystem::create_symlink(folder, link);
        CachesDirectory::setLocation(link);
        EXPECT_EQ(std::holds_alternative<std::filesystem::path>(CachesDirectory::ensure()), c.usable);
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
