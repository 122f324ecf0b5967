// One process per storage folder: a second process that opens the stores on a folder in use is
// told so at once, and nothing it tries to store replaces what the first one keeps.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/ForkedChild.h"
#include "kyrel/platform/testsupport/TempFolder.h"

extern char** environ;

namespace kyrel::platform {
namespace {

using kyrel::testing::ForkedChild;
using kyrel::testing::TempFolder;
constexpr const char* kChildFolder = "KYREL_STORE_LOCK_FOLDER";
constexpr int kItems = 150;

SecretBytes key() {
    return SecretBytes(Bytes(32, 9));
}

/// Runs this test program's FolderLockChild test in a new process on `folder`; its exit status.
int runChild(const std::filesystem::path& folder) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(kChildFolder) + "=" + folder.string());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FolderLockChild.*";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FolderLock, ASecondProcessIsRefusedAtOpenAndNothingIsLost) {
    TempFolder temp;
    FileKeyValueStore settings(temp.path());
    FileCredentialStore credentials(temp / "credentials.bin", key());
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(settings.setInt("parent" + std::to_string(i), i));
        ASSERT_EQ(credentials.setString("parent" + std::to_string(i), "v"), CredentialStatus::ok);
    }
    EXPECT_EQ(runChild(temp.path()), 0);  // the child's own checks passed
    EXPECT_EQ(FileKeyValueStore(temp.path()).keys().size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(credentials.getString("parent" + std::to_string(kItems - 1)), "v");
    EXPECT_EQ(credentials.read("child0").status, CredentialStatus::notFound);
}

// The second process of the test above; skipped when run on its own.
TEST(FolderLockChild, StoresOnAFolderInUseRefuseAtOnce) {
    const char* folder = std::getenv(kChildFolder);
    if (!folder) GTEST_SKIP() << "runs inside FolderLock.ASecondProcessIsRefusedAtOpenAndNothingIsLost";
    FileKeyValueStore settings(folder);
    FileCredentialStore credentials(std::filesystem::path(folder) / "credentials.bin", key());
    EXPECT_TRUE(settings.loadError().has_value());
    int refused = 0;
    for (int i = 0; i < kItems; ++i) {
        settings.setInt("child" + std::to_string(i), i);
        if (credentials.setString("child" + std::to_string(i), "v") == CredentialStatus::inUse) ++refused;
    }
    EXPECT_FALSE(settings.synchronize());
    EXPECT_EQ(refused, kItems);
}

TEST(FolderLock, AChildMadeByForkWritesNothingAndIsRefusedWhileTheParentHoldsTheFolder) {
    TempFolder temp;
    FileKeyValueStore settings(temp.path());
    FileCredentialStore credentials(temp / "credentials.bin", key());
    ASSERT_TRUE(settings.setInt("parent", 1));
    ASSERT_EQ(credentials.setString("parent", "v"), CredentialStatus::ok);
    const Bytes settingsBefore = TempFolder::read(temp / "defaults.json");
    const Bytes credentialsBefore = TempFolder::read(temp / "credentials.bin");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only calls the stores and leaves with _exit: one bit per store that wrote.
        int wrote = 0;
        if (credentials.setString("child", "v") != CredentialStatus::inUse) wrote |= 1;
        settings.setInt("child", 1);
        if (settings.synchronize()) wrote |= 2;
        if (FileCredentialStore(temp / "credentials.bin", key()).setString("child", "v") !=
            CredentialStatus::inUse)
            wrote |= 4;
        FileKeyValueStore reopened(temp.path());
        reopened.setInt("child", 1);
        if (reopened.synchronize() || !reopened.loadError()) wrote |= 8;
        ::_exit(wrote);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the child's stores that wrote";
    EXPECT_EQ(TempFolder::read(temp / "defaults.json"), settingsBefore);
    EXPECT_EQ(TempFolder::read(temp / "credentials.bin"), credentialsBefore);
    // The parent's stores carry on.
    EXPECT_EQ(credentials.setString("parent", "w"), CredentialStatus::ok);
    EXPECT_TRUE(settings.setInt("parent", 2));
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(credentials.read("child").status, CredentialStatus::notFound);
}

TEST(FolderLock, AChildThatLivesOnDoesNotKeepTheFolderOnceTheParentLetsGo) {
    TempFolder temp;
    auto settings = std::make_unique<FileKeyValueStore>(temp.path());
    auto credentials = std::make_unique<FileCredentialStore>(temp / "credentials.bin", key());
    ASSERT_TRUE(settings->setInt("parent", 1));
    ASSERT_EQ(credentials->setString("parent", "v"), CredentialStatus::ok);
    ForkedChild child;  // lives on without exec and touches nothing of the SDK, as a helper would
    ASSERT_TRUE(child.running());
    settings.reset();
    credentials.reset();

    FileKeyValueStore settingsAgain(temp.path());
    FileCredentialStore credentialsAgain(temp / "credentials.bin", key());
    EXPECT_EQ(settingsAgain.loadError(), std::nullopt);
    EXPECT_TRUE(settingsAgain.setInt("parent", 2));
    EXPECT_TRUE(settingsAgain.synchronize());
    EXPECT_EQ(credentialsAgain.getString("parent"), "v");
    EXPECT_EQ(credentialsAgain.setString("parent", "w"), CredentialStatus::ok);
}

TEST(FolderLock, StoresOfOneProcessShareTheFolder) {
    TempFolder temp;
    FolderLock::Status status;
    std::string error;
    auto first = FolderLock::acquire(temp / "data", status, error);
    ASSERT_EQ(status, FolderLock::Status::ok);
    auto second = FolderLock::acquire(temp / "data", status, error);
    EXPECT_EQ(status, FolderLock::Status::ok);
    first.reset();
    second.reset();
    EXPECT_TRUE(FolderLock::acquire(temp / "data", status, error));  // released and taken again
}

}  // namespace
}  // namespace kyrel::platform
