#include "kyrel/platform/storage/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;

// Another run's session start removes the files nobody holds. One that comes between a file's
// creation and its hold takes the new file for a crashed run's: the file must still be there,
// held under its name, once createHeldFile() returns, or a recording would be lost at its end.
TEST(HeldFile, ARemovalBetweenCreationAndHoldLeavesTheFileInPlace) {
    TempFolder temp;
    std::string problem;
    const FileDescriptor folder = openPrivateFolder(temp.path(), problem);
    ASSERT_TRUE(folder) << problem;
    const auto ours = [](std::string_view name) { return name == "video.partial"; };
    int creations = 0;
    setBetweenCreationAndHoldForTesting([&](const std::filesystem::path&) {
        if (creations++ == 0) EXPECT_EQ(removeUnheldFiles(folder.get(), ours), 0);
    });
    const FileDescriptor held = createHeldFile(temp / "video.partial", 0600);
    setBetweenCreationAndHoldForTesting({});
    ASSERT_TRUE(held);
    EXPECT_EQ(creations, 2) << "made again once the removal took the first file";

    struct stat mine {
    }, named{};
    ASSERT_EQ(::fstat(held.get(), &mine), 0);
    ASSERT_EQ(::lstat((temp / "video.partial").c_str(), &named), 0) << "the file is gone from its name";
    EXPECT_EQ(mine.st_ino, named.st_ino);
    EXPECT_EQ(removeUnheldFiles(folder.get(), ours), 0);
    ASSERT_EQ(::lstat((temp / "video.partial").c_str(), &named), 0) << "a removal took the held file";
    EXPECT_EQ(mine.st_ino, named.st_ino);
}

}  // namespace
}  // namespace kyrel::platform
