// The sealed credential file against someone who can write the SDK's folder: a file sealed with the
// same key elsewhere, an older copy of this one, a file of the earlier format, a FIFO in its place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;

SecretBytes key() {
    return SecretBytes(Bytes(32, 7));
}

/// Expects every operation of a store on `path` to report `status` and the file to stay as it is.
void expectRefusedAndUntouched(const std::filesystem::path& path, CredentialStatus status) {
    const Bytes before = TempFolder::read(path);
    FileCredentialStore store(path, key());
    EXPECT_EQ(store.read("appPwd").status, status);
    EXPECT_EQ(store.getString("appPwd"), std::nullopt);  // and says why in the log
    EXPECT_EQ(store.setString("appPwd", "overwrite"), status);
    EXPECT_EQ(store.remove("appPwd"), status);
    EXPECT_EQ(TempFolder::read(path), before);
}

TEST(CredentialFile, AFileFromAnotherInstallationDoesNotOpen) {
    TempFolder here, elsewhere;
    FileCredentialStore(here / "credentials.bin", key()).setString("appPwd", "ours");
    FileCredentialStore(elsewhere / "credentials.bin", key()).setString("appPwd", "theirs");
    std::filesystem::copy_file(elsewhere / "credentials.bin", here / "credentials.bin",
                               std::filesystem::copy_options::overwrite_existing);
    kyrel::testing::LogCapture log;
    expectRefusedAndUntouched(here / "credentials.bin", CredentialStatus::unreadable);
    EXPECT_TRUE(log.contains("another installation"));
    EXPECT_FALSE(log.contains("theirs"));
}

TEST(CredentialFile, AnOlderCopyIsRefusedAsRolledBack) {
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    FileCredentialStore store(path, key());
    store.setString("sdkToken", "old-token");
    const Bytes old = TempFolder::read(path);
    store.setString("sdkToken", "new-token");
    TempFolder::write(path, old);
    kyrel::testing::LogCapture log;
    expectRefusedAndUntouched(path, CredentialStatus::rolledBack);
    EXPECT_TRUE(log.contains("old copy"));
    EXPECT_FALSE(log.contains("token"));
}

TEST(CredentialFile, ABindingRecordBehindItsFileIsCaughtUp) {
    // A crash between the file and its record leaves the record one generation behind.
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    auto record = path;
    record += ".binding";
    FileCredentialStore store(path, key());
    store.setString("a", "1");
    const Bytes behind = TempFolder::read(record);
    store.setString("a", "2");
    TempFolder::write(record, behind);
    EXPECT_EQ(store.getString("a"), "2");
    EXPECT_EQ(store.setString("a", "3"), CredentialStatus::ok);
    EXPECT_EQ(FileCredentialStore(path, key()).getString("a"), "3");
}

TEST(CredentialFile, AFifoInPlaceOfTheFileIsAnErrorNotAWait) {
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FileCredentialStore store(path, key());
    auto read = std::async(std::launch::async, [&] { return store.read("appPwd").status; });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open end
        if (writer >= 0) ::close(writer);
        FAIL() << "reading blocked on a FIFO";
    }
    EXPECT_EQ(read.get(), CredentialStatus::ioError);
}

}  // namespace
}  // namespace kyrel::platform
