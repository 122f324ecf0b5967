#include "kyrel/platform/media/Mp4VideoWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Links planted at the partial and the final name lead to files outside the folder: the writer
// follows neither, and what it leaves is its own private file.
TEST(Mp4VideoWriter, PlantedLinksAreReplacedNeverFollowedAndTheFileIsPrivate) {
    testing::TempFolder outside, folder;
    const auto victim = outside / "victim";
    const auto otherVictim = outside / "other";
    testing::TempFolder::write(victim, toBytes("keep me"));
    testing::TempFolder::write(otherVictim, toBytes("keep me too"));
    const auto file = folder / "video.mp4";
    std::filesystem::create_symlink(victim, folder / ".video.mp4.partial");
    std::filesystem::create_symlink(otherVictim, file);

    Mp4VideoWriterSettings settings;
    settings.file = file;
    settings.width = 64;
    settings.height = 64;
    std::string error;
    auto writer = Mp4VideoWriter::open(settings, error);
    ASSERT_TRUE(writer) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(folder / ".video.mp4.partial"));
    EXPECT_EQ(modeOf(folder / ".video.mp4.partial") & 0777, 0600u);
    auto frame = PixelBuffer::create(64, 64);
    ASSERT_TRUE(frame);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(writer->append(*frame, MediaTime(i * 33333), error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;

    EXPECT_EQ(testing::TempFolder::read(victim), toBytes("keep me"));
    EXPECT_EQ(testing::TempFolder::read(otherVictim), toBytes("keep me too"));
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(modeOf(file) & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / ".video.mp4.partial")));

    // An abandoned writer removes only the partial file it made itself.
    writer = Mp4VideoWriter::open(settings, error);
    ASSERT_TRUE(writer) << error;
    writer.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / ".video.mp4.partial"));
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "the finished file stays";
}

}  // namespace
}  // namespace kyrel::platform
