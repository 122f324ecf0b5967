// The sealed credential file against someone who can write the SDK's folder: a file sealed with the
// same key elsewhere or an older copy of this one (with whatever is copied beside it), a folder of
// the earlier layout, a FIFO in its place.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kyrel/base/Crypto.h"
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

/// Writes a folder as the earlier release left it: a credential file of format 2 holding `item`
/// under key "appPwd", and its binding record beside it ("credentials.bin.binding"), not in the
/// settings file. Sealed here, byte by byte, as that release did.
void writeEarlierRelease(const TempFolder& folder, std::string_view item, std::uint64_t generation = 1) {
    const Bytes installation = crypto::randomBytes(16);
    Bytes prefix = {'K', 'Y', 'C', 'S', 2};
    for (int shift = 56; shift >= 0; shift -= 8) prefix.push_back(static_cast<std::uint8_t>(generation >> shift));
    Bytes aad = prefix;
    for (char c : std::string_view("kyrel credential store")) aad.push_back(static_cast<std::uint8_t>(c));
    aad.insert(aad.end(), installation.begin(), installation.end());
    Bytes plain;
    auto put = [&plain](std::string_view text) {
        for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<std::uint8_t>(text.size() >> shift));
        plain.insert(plain.end(), text.begin(), text.end());
    };
    plain = {0, 0, 0, 1};
    put("appPwd");
    put(item);
    const Bytes nonce = crypto::randomBytes(12);
    Bytes out = prefix;
    out.insert(out.end(), nonce.begin(), nonce.end());
    Bytes cipher(plain.size() + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    const Bytes sealKey = key().bytes();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, sealKey.data(), nonce.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), cipher.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), cipher.data() + len, &len), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, cipher.data() + plain.size()), 1);
    out.insert(out.end(), cipher.begin(), cipher.end());
    TempFolder::write(folder / "credentials.bin", out);
    TempFolder::write(folder / "credentials.bin.binding",
                      asBytes(nlohmann::json{{"installation", toHex(installation)}, {"generation", generation}}.dump()));
}

/// The binding record of a folder's settings file, as the earlier release kept it beside the file.
Bytes bindingOf(const TempFolder& folder) {
    auto settings = nlohmann::json::parse(toString(TempFolder::read(folder / "defaults.json")));
    return toBytes(settings.at("credentials.bin.binding").dump());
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
        if (theirs == Layout::earlier) {
            writeEarlierRelease(elsewhere, "theirs");
        } else {
            FileCredentialStore(elsewhere / "credentials.bin", key()).setString("appPwd", "theirs");
        }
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
        if (old == Layout::earlier) {
            writeEarlierRelease(temp, "old-token");
        } else {
            FileCredentialStore(path, key()).setString("appPwd", "old-token");
        }
        std::map<std::string, Bytes> saved;
        for (const auto& name : credentialFiles(temp)) saved[name] = TempFolder::read(temp / name);
        EXPECT_EQ(FileCredentialStore(path, key()).setString("appPwd", "new-token"), CredentialStatus::ok);
        for (const auto& [name, bytes] : saved) TempFolder::write(temp / name, bytes);
        kyrel::testing::LogCapture log;
        expectRefusedAndUntouched(path, CredentialStatus::rolledBack);
        EXPECT_TRUE(log.contains("old copy"));
        EXPECT_FALSE(log.contains("token"));
    }
}

TEST(CredentialFile, AFolderOfTheEarlierLayoutOpensOnceAndIsWrittenInTheCurrentOne) {
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    writeEarlierRelease(temp, "secret");
    const Bytes earlierBinding = TempFolder::read(temp / "credentials.bin.binding");
    EXPECT_EQ(FileCredentialStore(path, key()).getString("appPwd"), "secret");
    EXPECT_FALSE(std::filesystem::exists(temp / "credentials.bin.binding"));
    EXPECT_EQ(FileKeyValueStore(temp.path()).keys(), std::vector<std::string>{});  // a record, no setting
    EXPECT_EQ(TempFolder::read(path)[4], 3) << "written again in the current format";
    EXPECT_EQ(FileCredentialStore(path, key()).getString("appPwd"), "secret");
    // Once moved, the binding is never taken from beside the file again.
    std::filesystem::remove(temp / "defaults.json");
    TempFolder::write(temp / "credentials.bin.binding", earlierBinding);
    expectRefusedAndUntouched(path, CredentialStatus::unreadable);
}

// Whoever can put a credential file into the folder can put a binding beside it and delete or
// damage the settings file: a file of the current format opens only with its settings record.
TEST(CredentialFile, ABindingBesideACurrentFileIsNeverTakenWhenTheSettingsRecordIsGone) {
    struct Case {
        const char* name;
        bool anotherInstallation;  // else an older copy of this folder's own file
        bool damaged;              // the settings file damaged, else deleted
    };
    const Case cases[] = {
        {"another installation's file, settings deleted", true, false},
        {"another installation's file, settings damaged", true, true},
        {"an older copy, settings deleted", false, false},
        {"an older copy, settings damaged", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder here, elsewhere;
        const auto path = here / "credentials.bin";
        FileCredentialStore(path, key()).setString("appPwd", "ours");
        if (c.anotherInstallation) {
            FileCredentialStore(elsewhere / "credentials.bin", key()).setString("appPwd", "theirs");
            std::filesystem::copy_file(elsewhere / "credentials.bin", path,
                                       std::filesystem::copy_options::overwrite_existing);
            TempFolder::write(here / "credentials.bin.binding", bindingOf(elsewhere));
        } else {
            const Bytes older = TempFolder::read(path);
            const Bytes olderBinding = bindingOf(here);
            FileCredentialStore(path, key()).setString("appPwd", "newer");
            TempFolder::write(path, older);
            TempFolder::write(here / "credentials.bin.binding", olderBinding);
        }
        if (c.damaged) {
            TempFolder::write(here / "defaults.json", asBytes(std::string_view("{\"credentials.bin.binding\": ")));
        } else {
            std::filesystem::remove(here / "defaults.json");
        }
        kyrel::testing::LogCapture log;
        expectRefusedAndUntouched(path, CredentialStatus::unreadable);
        EXPECT_TRUE(log.contains("binding record is gone"));
        EXPECT_EQ(FileKeyValueStore(here.path()).record("credentials.bin.binding"), std::nullopt)
            << "no binding saved into the new settings file";
    }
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
