// File parts against a hostile neighbour in the SDK's own folder: links swapped in while a body is
// built, FIFOs, hard links to files elsewhere, and files far larger than any upload.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kyrel/net/MultipartFormData.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

namespace fs = std::filesystem;
using kyrel::testing::TempFolder;

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string fileURL(const fs::path& path) {
    return "file://" + path.string();
}

/// A registered folder "owned" beside a folder "outside" holding a secret.
class OwnedFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(owned());
        fs::create_directory(outside());
        writeFile(outside() / "v.mp4", "SECRET");
        MultipartFormData::addOwnedFileFolder(owned().string());
    }
    void TearDown() override { MultipartFormData::removeOwnedFileFolder(owned().string()); }

    fs::path owned() const { return temp / "owned"; }
    fs::path outside() const { return temp / "outside"; }

    static std::string body(const FormFields& fields, UploadLimits limits = {}) {
        MultipartFormData builder("B", limits);
        return toString(builder.getBodyData(fields));
    }

    TempFolder temp;
};

TEST_F(OwnedFolder, ALinkSwappedInWhileBodiesAreBuiltNeverLeadsOutside) {
    fs::create_directory(owned() / "d");
    writeFile(owned() / "d" / "v.mp4", "OURS");
    fs::create_directory_symlink(outside(), owned() / "alt");
    // Flips owned/d between our folder and a link to the outside one, atomically, as fast as it can.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string d = (owned() / "d").string(), alt = (owned() / "alt").string();
        while (!stop) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
    });
    const FormFields fields = {{"video", fileURL(owned() / "d" / "v.mp4")}};
    int leaks = 0;
    for (int i = 0; i < 3000; ++i)
        if (body(fields).find("SECRET") != std::string::npos) ++leaks;
    stop = true;
    swapper.join();
    EXPECT_EQ(leaks, 0);
}

TEST_F(OwnedFolder, OnlyRegularFilesWithOneLinkBecomeParts) {
    ASSERT_EQ(::mkfifo((owned() / "pipe.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::link((outside() / "v.mp4").c_str(), (owned() / "hard.mp4").c_str()), 0);
    // The link's target has a single link of its own, so only not following it keeps it out.
    writeFile(outside() / "linked.mp4", "SECRET");
    fs::create_symlink(outside() / "linked.mp4", owned() / "soft.mp4");
    fs::create_directory(owned() / "folder.mp4");
    const FormFields fields = {{"fifo", fileURL(owned() / "pipe.mp4")},
                               {"hard", fileURL(owned() / "hard.mp4")},
                               {"soft", fileURL(owned() / "soft.mp4")},
                               {"folder", fileURL(owned() / "folder.mp4")}};
    // A FIFO without a writer would hold a blocking open() for good: build on a helper thread and,
    // should it hang, open the FIFO's other end so the test can end and report it.
    auto built = std::async(std::launch::async, [&] { return body(fields); });
    if (built.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        int writer = ::open((owned() / "pipe.mp4").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "building the body blocked on a FIFO";
    }
    EXPECT_EQ(built.get(), "--B--\r\n");  // none of them is a file the SDK wrote
}

TEST_F(OwnedFolder, FilesAndBodiesOverTheirBoundsAreRefusedBeforeReading) {
    // 200 GiB that take no room: reading it, or even allocating for it, must not start.
    const fs::path huge = owned() / "huge.mp4";
    {
        int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 200ll * 1024 * 1024 * 1024), 0);
        ::close(fd);
    }
    writeFile(owned() / "small.mp4", std::string(100, 's'));
    struct Case {
        const char* name;
        FormFields fields;
        UploadLimits limits;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"sparse file far over the default bound", {{"v", fileURL(huge)}}, {}, true},
        {"file one byte over", {{"v", fileURL(owned() / "small.mp4")}}, {99, 1 << 20}, true},
        {"file at its bound", {{"v", fileURL(owned() / "small.mp4")}}, {100, 1 << 20}, false},
        {"texts over the body bound", {{"t", std::string(2000, 't')}}, {100, 1000}, true},
        {"two files, each within, together over",
         {{"v", std::vector<std::string>{fileURL(owned() / "small.mp4"), fileURL(owned() / "small.mp4")}}},
         {100, 400},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartFormData builder("B", c.limits);
        const Bytes& out = builder.getBodyData(c.fields);
        EXPECT_EQ(builder.refusal().has_value(), c.refused);
        EXPECT_EQ(out.empty(), c.refused);
    }
}

}  // namespace
}  // namespace kyrel
