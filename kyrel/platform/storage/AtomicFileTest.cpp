#include "kyrel/platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;
using namespace std::chrono_literals;

// Holds `file` as another process would: through an open file of its own, with an exclusive
// flock. Invalid when the file is held already.
FileDescriptor holdFromOutside(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileDescriptor();
    return fd;
}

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

// A removal between its check and its unlink holds the new file for a moment: creation waits for
// it to let go, rather than failing at the first try, and then holds the file under its name.
TEST(HeldFile, AShortHoldByAnotherIsWaitedFor) {
    TempFolder temp;
    const auto path = temp / "video.partial";
    int creations = 0;
    std::thread release;
    setBetweenCreationAndHoldForTesting([&](const std::filesystem::path& made) {
        if (creations++ != 0) return;
        FileDescriptor other = holdFromOutside(made);
        ASSERT_TRUE(other);
        // The sleep is the length of the other hold, not a wait for anything.
        release = std::thread([other = std::move(other)]() mutable {
            std::this_thread::sleep_for(30ms);
            other = FileDescriptor();
        });
    });
    const FileDescriptor held = createHeldFile(path, 0600);
    const int error = errno;
    setBetweenCreationAndHoldForTesting({});
    ASSERT_TRUE(release.joinable());
    release.join();
    ASSERT_TRUE(held) << std::strerror(error);
    EXPECT_EQ(creations, 1);

    struct stat mine {
    }, named{};
    ASSERT_EQ(::fstat(held.get(), &mine), 0);
    ASSERT_EQ(::lstat(path.c_str(), &named), 0) << "the file is gone from its name";
    EXPECT_EQ(mine.st_ino, named.st_ino);
    EXPECT_FALSE(holdFromOutside(path)) << "the file is not held";
}

// A hold that lasts (another process of the user that took the new file first, a cleaner stopped
// between its check and its unlink, or a child that inherited its descriptor) must not keep a
// recording or a video-call page from starting: creation gives up soon, with EWOULDBLOCK, and
// takes its file away from the name.
TEST(HeldFile, AHoldThatLastsMakesCreationFailSoonWithoutLeavingItsFile) {
    TempFolder temp;
    const auto path = temp / "video.partial";
    int creations = 0;
    std::atomic<int> other{-1};
    setBetweenCreationAndHoldForTesting([&](const std::filesystem::path& made) {
        if (creations++ != 0) return;
        FileDescriptor fd = holdFromOutside(made);
        EXPECT_TRUE(fd);
        other = fd.release();
    });
    std::promise<std::pair<int, int>> done;  // the descriptor made and errno
    auto result = done.get_future();
    std::thread creator([&] {
        FileDescriptor fd = createHeldFile(path, 0600);
        const int error = errno;
        done.set_value({fd.release(), error});
    });
    // Waiting for as long as the other hold lasts would hang here: after a generous timeout the
    // hold ends, so such a call returns and the test fails instead.
    const bool returnedInTime = result.wait_for(5s) == std::future_status::ready;
    if (const int fd = other.exchange(-1); fd >= 0) ::close(fd);
    creator.join();
    setBetweenCreationAndHoldForTesting({});
    const auto [fd, error] = result.get();
    const FileDescriptor made(fd);

    EXPECT_TRUE(returnedInTime) << "creation waited for the other hold to end";
    EXPECT_FALSE(made);
    EXPECT_EQ(error, EWOULDBLOCK) << std::strerror(error);
    EXPECT_EQ(creations, 1) << "the file at the name was its own: nothing to make again";
    struct stat named {};
    EXPECT_NE(::lstat(path.c_str(), &named), 0) << "its file is left at the name";
}

}  // namespace
}  // namespace kyrel::platform
