// The sealed credential file against someone who can write the SDK's folder: a file sealed with the
// same key elsewhere or an older copy of this one (with whatever is copied beside it), a folder of
// the earlier layout, a FIFO in its place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"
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

/// Rewrites a folder the store wrote into the layout of the earlier release, which kept the
/// binding record beside the file ("credentials.bin.binding") and not in the settings file.
void toEarlierLayout(const TempFolder& folder) {
    if (!std::filesystem::exists(folder / "defaults.json")) return;  // already so
    auto settings = nlohmann::json::parse(toString(TempFolder::read(folder / "defaults.json")));
    TempFolder::write(folder / "credentials.bin.binding",
                      asBytes(settings.at("credentials.bin.binding").dump()));
    std::filesystem::remove(folder / "defaults.json");
}

/// The credential file and whatever lies beside it under its name.
std::vector<std::string> credentialFiles(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const char* name : {"credentials.bin", "credentials.bin.binding"})
        if (std::filesystem::exists(folder / name)) names.push_back(name);
    return names;
}

enum class Layout { current, earlier };

TEST(CredentialFile, AFileFromAnotherInstallationDoesNotOpenWhateverComesBesideIt) {
    for (Layout theirs : {Layout::current, Layout::earlier}) {
        SCOPED_TRACE(theirs == Layout::current ? "current layout" : "earlier layout");
        TempFolder here, elsewhere;
        FileCredentialStore(here / "credentials.bin", key()).setString("appPwd", "ours");
        FileCredentialStore(elsewhere / "credentials.bin", key()).setString("appPwd", "theirs");
        if (theirs == Layout::earlier) toEarlierLayout(elsewhere);
        for (const auto& name : credentialFiles(elsewhere))
            std::filesystem::copy_file(elsewhere / name, here / name,
                                       std::filesystem::copy_options::overwrite_existing);
        kyrel::testing::LogCapture log;
        expectRefusedAndUntouched(here / "credentials.bin", CredentialStatus::unreadable);
        EXPECT_TRUE(log.contains("another installation"));
        EXPECT_FALSE(log.contains("theirs"));
    }
}

TEST(CredentialFile, AnOlderCopyIsRefusedAsRolledBackWhateverComesBesideIt) {
    for (Layout old : {Layout::current, Layout::earlier}) {
        SCOPED_TRACE(old == Layout::current ? "current layout" : "earlier layout");
        TempFolder temp;
        const auto path = temp / "credentials.bin";
        FileCredentialStore(path, key()).setString("sdkToken", "old-token");
        if (old == Layout::earlier) toEarlierLayout(temp);
        std::map<std::string, Bytes> saved;
        for (const auto& name : credentialFiles(temp)) saved[name] = TempFolder::read(temp / name);
        EXPECT_EQ(FileCredentialStore(path, key()).setString("sdkToken", "new-token"), CredentialStatus::ok);
        for (const auto& [name, bytes] : saved) TempFolder::write(temp / name, bytes);
        kyrel::testing::LogCapture log;
        expectRefusedAndUntouched(path, CredentialStatus::rolledBack);
        EXPECT_TRUE(log.contains("old copy"));
        EXPECT_FALSE(log.contains("token"));
    }
}

TEST(CredentialFile, AFolderOfTheEarlierLayoutOpensAndItsBindingMovesIntoTheSettings) {
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    FileCredentialStore(path, key()).setString("appPwd", "secret");
    toEarlierLayout(temp);
    EXPECT_EQ(FileCredentialStore(path, key()).getString("appPwd"), "secret");
    EXPECT_FALSE(std::filesystem::exists(temp / "credentials.bin.binding"));
    EXPECT_EQ(FileKeyValueStore(temp.path()).keys(), std::vector<std::string>{});  // a record, no setting
    EXPECT_EQ(FileCredentialStore(path, key()).getString("appPwd"), "secret");
}

TEST(CredentialFile, TheSettingsStoreOfTheFolderKeepsTheBindingThroughItsOwnWrites) {
    TempFolder temp;
    {
        FileKeyValueStore settings(temp.path());  // opened first, as the SDK's standard store is
        FileCredentialStore(temp / "credentials.bin", key()).setString("appPwd", "secret");
        EXPECT_TRUE(settings.setString("serverURL", "https://s.example"));
    }
    EXPECT_EQ(FileCredentialStore(temp / "credentials.bin", key()).getString("appPwd"), "secret");
}

TEST(CredentialFile, ABindingRecordBehindItsFileIsCaughtUp) {
    // A crash between the file and its record leaves the record one generation behind.
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    FileCredentialStore(path, key()).setString("a", "1");
    const Bytes behind = TempFolder::read(temp / "defaults.json");
    FileCredentialStore(path, key()).setString("a", "2");
    TempFolder::write(temp / "defaults.json", behind);
    FileCredentialStore store(path, key());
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
