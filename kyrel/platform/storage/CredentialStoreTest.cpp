/*
 * Tests the credential stores: a parameterised suite runs one store, read, replace and remove
 * sequence on both the in-memory and the file store, and the file tests check the sealed layout,
 * mode 0600, fresh nonces, refusal on a wrong key, a damaged or cut file or a key not 32 bytes
 * long, and the standard store's keyless start. Each test works in its own TempFolder. The
 * standard-store test changes process-wide state and puts it back at its end.
 */
#include "kyrel/platform/storage/CredentialStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;

// A 32-byte key of one repeated byte: equal fills give the same key, so key(1) and key(2) stand
// for a right and a wrong key.
SecretBytes key(std::uint8_t fill) {
    return SecretBytes(Bytes(32, fill));
}

// True when the needle's bytes appear anywhere in the file, so a key name or value left in clear
// would be found.
bool containsText(const Bytes& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The parameter picks the store: true for a FileCredentialStore in the test's folder, false for
// the in-memory one.
class CredentialStoreContract : public ::testing::TestWithParam<bool /* file */> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            store = std::make_unique<FileCredentialStore>(folder / "credentials.bin", key(7));
        } else {
            store = std::make_unique<InMemoryCredentialStore>();
        }
    }
    // Declared before store, so the store is destroyed first, while its folder still exists.
    TempFolder folder;
    std::unique_ptr<CredentialStore> store;
};

TEST_P(CredentialStoreContract, StoresReadsReplacesAndRemovesItems) {
    EXPECT_EQ(store->read("appPwd").status, CredentialStatus::notFound);
    EXPECT_EQ(store->getString("appPwd"), std::nullopt);
    EXPECT_EQ(store->setString("appPwd", "p4ss"), CredentialStatus::ok);
    EXPECT_EQ(store->setData("sdkToken", Bytes{0, 1, 2}), CredentialStatus::ok);
    // An empty value is an item: it reads back as "", not as nullopt.
    EXPECT_EQ(store->setString("empty", ""), CredentialStatus::ok);
    EXPECT_EQ(store->getString("appPwd"), "p4ss");
    EXPECT_EQ(store->getData("sdkToken"), (Bytes{0, 1, 2}));
    EXPECT_EQ(store->getString("empty"), "");
    EXPECT_EQ(store->setString("appPwd", "n3w"), CredentialStatus::ok);
    EXPECT_EQ(store->getString("appPwd"), "n3w");
    EXPECT_EQ(store->remove("appPwd"), CredentialStatus::ok);
    // Removing the now absent item still answers ok.
    EXPECT_EQ(store->remove("appPwd"), CredentialStatus::ok);
    EXPECT_EQ(store->getString("appPwd"), std::nullopt);
    EXPECT_EQ(store->getData("sdkToken"), (Bytes{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "InMemory"; });

TEST(FileCredentialStore, FileIsSealedPrivateAndSurvivesARestart) {
    TempFolder temp;
    const auto path = temp / "sub" / "credentials.bin";
    {
        FileCredentialStore store(path, key(1));
        ASSERT_EQ(store.setString("sdkToken", "eyJhbGciOiJIUzI1NiJ9.secret-token"), CredentialStatus::ok);
        ASSERT_EQ(store.setString("appPwd", "hunter2-password"), CredentialStatus::ok);
    }
    Bytes file = TempFolder::read(path);
    EXPECT_EQ(toString(ByteView(file).first(5)), std::string("KYCS\x03", 5));
    // Two writes leave generation 2 in the eight big-endian bytes after the five header bytes.
    EXPECT_EQ(toHex(ByteView(file).subspan(5, 8)), "0000000000000002");  // the second write
    // 5 header + 8 generation + 12 nonce + 16 tag = 41, plus 83 bytes of plaintext: a 4-byte
    // count, then 4+6+4+16 for appPwd and 4+8+4+33 for sdkToken, whose token is 33 characters; the
    // ciphertext is as long as the plaintext.
    EXPECT_EQ(file.size(), 5u + 8 + 12 + 16 + (4 + 4 + 6 + 4 + 16 + 4 + 8 + 4 + 33));
    for (std::string_view text : {"secret-token", "hunter2", "sdkToken", "appPwd", "eyJ"}) {
        EXPECT_FALSE(containsText(file, text)) << text;
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masked with 07777 so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    FileCredentialStore again(path, key(1));
    EXPECT_EQ(again.getString("appPwd"), "hunter2-password");
    EXPECT_EQ(again.getString("sdkToken"), "eyJhbGciOiJIUzI1NiJ9.secret-token");
}

TEST(FileCredentialStore, EveryWriteUsesAFreshNonce) {
    TempFolder temp;
    FileCredentialStore store(temp / "c.bin", key(1));
    store.setString("k", "v");
    Bytes first = TempFolder::read(temp / "c.bin");
    store.setString("k", "v");
    Bytes second = TempFolder::read(temp / "c.bin");
    ASSERT_EQ(first.size(), second.size());
    // Bytes 13 to 24 are the nonce (after 5 header and 8 generation bytes); the same value written
    // twice must still get a different one.
    EXPECT_NE(Bytes(first.begin() + 13, first.begin() + 25), Bytes(second.begin() + 13, second.begin() + 25));
}

TEST(FileCredentialStore, AWrongKeyOrADamagedFileIsAnErrorAndNeverOverwritten) {
    TempFolder temp;
    const auto path = temp / "credentials.bin";
    // A temporary store: the file is written and the store is gone before the others open it.
    FileCredentialStore(path, key(1)).setString("appPwd", "secret");
    const Bytes original = TempFolder::read(path);

    kyrel::testing::LogCapture log;
    FileCredentialStore wrongKey(path, key(2));
    EXPECT_EQ(wrongKey.read("appPwd").status, CredentialStatus::unreadable);
    EXPECT_EQ(wrongKey.getString("appPwd"), std::nullopt);
    EXPECT_TRUE(log.contains("wrong key or damaged file"));
    EXPECT_FALSE(log.contains("secret"));
    // Writes are refused too, so a wrong key never replaces items it cannot read; the next check
    // shows the file unchanged byte for byte.
    EXPECT_EQ(wrongKey.setString("other", "x"), CredentialStatus::unreadable);
    EXPECT_EQ(wrongKey.remove("appPwd"), CredentialStatus::unreadable);
    EXPECT_EQ(TempFolder::read(path), original);

    // Any changed byte (header, nonce, ciphertext, tag) or a cut makes the file unreadable.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{4}, std::size_t{6}, std::size_t{20}, original.size() - 1}) {
        Bytes damaged = original;
        damaged[at] ^= 0x01;
        TempFolder::write(path, damaged);
        EXPECT_EQ(FileCredentialStore(path, key(1)).read("appPwd").status, CredentialStatus::unreadable)
            << at;
    }
    // Lengths 0, 10 (shorter than the 13 bytes of header and generation) and one byte short of the
    // whole file.
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, original.size() - 1}) {
        TempFolder::write(path, ByteView(original).first(size));
        EXPECT_EQ(FileCredentialStore(path, key(1)).read("appPwd").status, CredentialStatus::unreadable)
            << size;
    }
}

TEST(FileCredentialStore, RefusesToWorkWithoutA32ByteKey) {
    TempFolder temp;
    // Keys of 0, 31 and 33 bytes are all refused with noKey, and no file is made.
    for (const SecretBytes& bad : {SecretBytes{}, SecretBytes(Bytes(31, 1)), SecretBytes(Bytes(33, 1))}) {
        FileCredentialStore store(temp / "c.bin", bad);
        EXPECT_FALSE(store.hasKey());
        EXPECT_EQ(store.setString("appPwd", "secret"), CredentialStatus::noKey);
        EXPECT_EQ(store.read("appPwd").status, CredentialStatus::noKey);
        EXPECT_EQ(store.remove("appPwd"), CredentialStatus::noKey);
    }
    EXPECT_FALSE(std::filesystem::exists(temp / "c.bin"));  // nothing written, in clear or otherwise
}

TEST(CredentialStore, StandardStoreRefusesUntilTheHostSuppliesAKey) {
    TempFolder temp;
    KeyValueStore::setDefaultFolder(temp.path());
    // Resets the standard store to the keyless one, whatever an earlier test left.
    CredentialStore::setStandard(nullptr);
    EXPECT_EQ(CredentialStore::standard()->setString("sdkToken", "t"), CredentialStatus::noKey);
    EXPECT_FALSE(std::filesystem::exists(temp / "credentials.bin"));

    CredentialStore::setStandardKey(SecretBytes(crypto::randomBytes(32)));
    EXPECT_EQ(CredentialStore::standard()->setString("sdkToken", "t"), CredentialStatus::ok);
    EXPECT_EQ(CredentialStore::standard()->getString("sdkToken"), "t");
    EXPECT_TRUE(std::filesystem::exists(temp / "credentials.bin"));

    // Puts the process-wide store and default folder back, so later tests start keyless.
    CredentialStore::setStandard(nullptr);
    KeyValueStore::setDefaultFolder({});
}

}  // namespace
}  // namespace kyrel::platform
