/*
 * Checks the settings stores through their public calls. A parameterized suite runs the same
 * typed-value contract against the in-memory and the file store. Further tests drive
 * FileKeyValueStore through restarts, damaged or unreadable files, failed and partial writes,
 * folders that cannot be made, a failing random generator in a forked child, and concurrent
 * writers. Each test works in its own TempFolder, and most open a second store on the same folder
 * to see what reached the disk. The last two tests change process-wide settings (environment
 * variables, the default folder, the standard store), and the last resets the default folder and
 * the standard store before it ends.
 */
#include "kyrel/platform/storage/KeyValueStore.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <set>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/testsupport/EnvironmentGuard.h"
#include "kyrel/platform/testsupport/ForkedChild.h"
#include "kyrel/platform/testsupport/TempFolder.h"

// The random-generator test replaces OpenSSL's generator through its older method table.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;

// Keeps only the permission bits (mask 07777) and drops the file-type bits of st_mode, so a file
// made with 0600 compares equal to 0600u; a failed stat fails the test through EXPECT_EQ.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// The same contract holds for both stores.
class KeyValueStoreContract : public ::testing::TestWithParam<bool /* file */> {
  protected:
    // Runs before each test: the parameter true picks a FileKeyValueStore on this test's own
    // temporary folder, false an InMemoryKeyValueStore. The store is held through the base class,
    // so each test body uses only the shared interface.
    void SetUp() override {
        if (GetParam()) {
            store = std::make_unique<FileKeyValueStore>(folder.path());
        } else {
            store = std::make_unique<InMemoryKeyValueStore>();
        }
    }
    // Declared before store, so it is built first and destroyed last: the file store never
    // outlives the folder it points at.
    TempFolder folder;
    std::unique_ptr<KeyValueStore> store;
};

// Stores one value of each of the five types under its own key, including the int64 minimum and a
// non-ASCII string, then reads each back with its matching getter.
TEST_P(KeyValueStoreContract, TypedValuesReadBackOnlyAsTheirOwnType) {
    EXPECT_TRUE(store->setString("s", "Gökçe"));
    EXPECT_TRUE(store->setInt("i", std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(store->setBool("b", false));
    EXPECT_TRUE(store->setDouble("d", 0.1));
    EXPECT_TRUE(store->setData("x", Bytes{0, 1, 0xff}));

    EXPECT_EQ(store->getString("s"), "Gökçe");
    EXPECT_EQ(store->getInt("i"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(store->getBool("b"), false);
    EXPECT_EQ(store->getDouble("d"), 0.1);
    EXPECT_EQ(store->getData("x"), (Bytes{0, 1, 0xff}));
    // getDouble is the only cross-type read allowed; the int64 minimum, -2^63, is exactly
    // representable as a double, so the comparison is exact.
    EXPECT_EQ(store->getDouble("i"), static_cast<double>(std::numeric_limits<std::int64_t>::min()));

    // A value of another type reads as absent (a stored number is not text, and so on).
    EXPECT_EQ(store->getString("i"), std::nullopt);
    EXPECT_EQ(store->getInt("s"), std::nullopt);
    EXPECT_EQ(store->getBool("i"), std::nullopt);
    EXPECT_EQ(store->getData("s"), std::nullopt);
    EXPECT_EQ(store->getString("missing"), std::nullopt);

    // Keys come back sorted ascending, not in the order they were written (s, i, b, d, x).
    EXPECT_EQ(store->keys(), (std::vector<std::string>{"b", "d", "i", "s", "x"}));
    store->setString("s", "replaced");
    EXPECT_EQ(store->getString("s"), "replaced");
    store->remove("s");
    // Removing a key that was never set is allowed and changes nothing.
    store->remove("never-there");
    EXPECT_EQ(store->getString("s"), std::nullopt);
    EXPECT_TRUE(store->synchronize());
}

// Each refused set must leave the earlier value "old" untouched: the two byte strings are not
// valid UTF-8 (one used as a value, one as a key), and NaN and infinity are not finite.
TEST_P(KeyValueStoreContract, RefusesValuesItCannotStoreAndKeepsTheOldOne) {
    store->setString("k", "old");
    EXPECT_FALSE(store->setString("k", std::string("\xff\xfe", 2)));
    EXPECT_FALSE(store->setDouble("k", std::nan("")));
    EXPECT_FALSE(store->setDouble("k", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(store->setString(std::string("\xc3", 1), "bad key"));
    EXPECT_EQ(store->getString("k"), "old");
}

// Turns the bool parameter into the suffixes File and InMemory in the test names.
INSTANTIATE_TEST_SUITE_P(Stores, KeyValueStoreContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "InMemory"; });

// Neither folder level exists yet. The first write must create both levels with mode 0700 and the
// file with 0600, and a second store on the same path must read every type back.
TEST(FileKeyValueStore, SurvivesARestartWithPrivateModes) {
    TempFolder temp;
    const auto folder = temp / "config" / "kyrel";  // created on the first write
    {
        FileKeyValueStore store(folder);
        store.setString("serverURL", "https://example.test/api/v2/");
        store.setInt("count", 42);
        store.setBool("flag", true);
        store.setDouble("ratio", 1.0);  // stays a double, not an integer, after the restart
        store.setData("blob", Bytes{1, 2, 3});
        store.setString("gone", "x");
        store.remove("gone");
    }
    FileKeyValueStore again(folder);
    EXPECT_EQ(again.loadError(), std::nullopt);
    EXPECT_EQ(again.getString("serverURL"), "https://example.test/api/v2/");
    EXPECT_EQ(again.getInt("count"), 42);
    EXPECT_EQ(again.getBool("flag"), true);
    EXPECT_EQ(again.getDouble("ratio"), 1.0);
    EXPECT_EQ(again.getInt("ratio"), std::nullopt);
    EXPECT_EQ(again.getData("blob"), (Bytes{1, 2, 3}));
    EXPECT_EQ(again.getString("gone"), std::nullopt);

    EXPECT_EQ(modeOf(again.filePath()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(temp / "config"), 0700u);
    // Nothing but the store's file and the folder's lock is left behind (no temporary files).
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{FileKeyValueStore::kFileName, FolderLock::kFileName}));
}

// Three inputs the store must reject: a truncated object, a JSON array instead of an object, and
// raw bytes. Each case gets a fresh folder, so one case's .corrupt file cannot mask another's.
TEST(FileKeyValueStore, ADamagedFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* name;
        std::string contents;
    };
    for (const Case& c : {Case{"truncated", R"({"serverURL": "https://a)"}, Case{"array", "[1, 2]"},
                          Case{"binary", std::string("\0\x01\x02", 3)}}) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        TempFolder::write(temp / FileKeyValueStore::kFileName, asBytes(c.contents));
        kyrel::testing::LogCapture log;
        FileKeyValueStore store(temp.path());
        ASSERT_TRUE(store.loadError().has_value());
        EXPECT_TRUE(log.contains("KeyValueStore: defaults.json is damaged"));
        EXPECT_TRUE(store.keys().empty());
        // The damaged bytes are moved aside unchanged.
        EXPECT_EQ(TempFolder::read(temp / "defaults.json.corrupt"), toBytes(c.contents));
        EXPECT_TRUE(store.setString("k", "v"));
        EXPECT_EQ(FileKeyValueStore(temp.path()).getString("k"), "v");
        // The later write must not touch the moved file: the damaged bytes are still there after
        // it.
        EXPECT_EQ(TempFolder::read(temp / "defaults.json.corrupt"), toBytes(c.contents));
    }
}

// Mixes members the store reads (a byte value in the object form that getData returns as {1, 2},
// and a string) with members it does not: a list, null, a plain object and an integer above the
// int64 range.
TEST(FileKeyValueStore, MembersOfUnknownShapeAreKeptThroughWrites) {
    TempFolder temp;
    TempFolder::write(
        temp / "defaults.json",
        asBytes(R"({"list": [1, "a"], "none": null, "obj": {"x": 1}, "big": 18446744073709551615,
                                 "data": {"data": "AQI="}, "s": "t"})"));
    {
        FileKeyValueStore store(temp.path());
        // obj is skipped because an object that is not of the byte-value form is no value.
        EXPECT_EQ(store.keys(), (std::vector<std::string>{"data", "s"}));
        EXPECT_EQ(store.getData("data"), (Bytes{1, 2}));
        EXPECT_EQ(store.value("list"), std::nullopt);
        store.setString("new", "v");
        // An unknown-shape member may be replaced by a string; the write must still keep list,
        // none and big as they were.
        store.setString("obj", "replaced");
    }
    std::string written = toString(TempFolder::read(temp / "defaults.json"));
    EXPECT_NE(written.find(R"("list": [)"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("none": null)"), std::string::npos) << written;
    // 18446744073709551615 is 2^64-1 and cannot be an int64, so finding its exact digits shows the
    // member was written back unchanged.
    EXPECT_NE(written.find("18446744073709551615"), std::string::npos) << written;
    FileKeyValueStore again(temp.path());
    EXPECT_EQ(again.getString("obj"), "replaced");
    EXPECT_EQ(again.getString("new"), "v");
}

// A regular file sits where the folder should be, so the lock cannot be taken: setString still
// succeeds in memory while synchronize fails and logs why.
TEST(FileKeyValueStore, AFailedWriteIsReportedAndRetried) {
    TempFolder temp;
    TempFolder::write(temp / "blocker", asBytes("x"));  // a file where the folder should be
    kyrel::testing::LogCapture log;
    FileKeyValueStore store(temp / "blocker");
    EXPECT_TRUE(store.setString("k", "v"));  // kept in memory
    EXPECT_EQ(store.getString("k"), "v");
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(log.contains("KeyValueStore: changes not written: the folder cannot be locked (not a folder)"));
    // Once the blocker is gone the path is free, and the next synchronize creates the folder and
    // writes the change held in memory.
    std::filesystem::remove(temp / "blocker");
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(FileKeyValueStore(temp / "blocker").getString("k"), "v");
}

// Lowers the process's file-size limit for its lifetime: a write past it fails with EFBIG (the
// signal that would otherwise end the process is ignored meanwhile).
class FileSizeLimit {
  public:
    // Saves the current limit first so the destructor can restore it; SIGXFSZ is ignored before
    // the limit drops, so an oversized write returns EFBIG instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    // Restores the limit before the handler, the reverse of the constructor's order, so the signal
    // stays ignored while the lower limit is in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Not copyable: a copy would restore the saved limit and handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// Lists the direct entries of folder by file name, so comparing the sets from before and after a
// write shows whether it left a temporary file.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Writes a small file holding k = old, then reopens under a 4096-byte size limit to show that a
// refused large write leaves that file byte for byte, and the folder listing, unchanged.
TEST(FileKeyValueStore, AWriteThatFailsPartWayLeavesTheOldFile) {
    TempFolder temp;
    {
        FileKeyValueStore store(temp.path());
        ASSERT_TRUE(store.setString("k", "old"));
        ASSERT_TRUE(store.synchronize());
    }
    const auto file = temp / FileKeyValueStore::kFileName;
    const Bytes before = TempFolder::read(file);
    const auto namesBefore = namesIn(temp.path());
    // The old file must fit well under the limit, or the short writes made under it later would
    // fail too.
    ASSERT_LT(before.size(), 1024u);
    {
        kyrel::testing::LogCapture log;
        FileSizeLimit limit(4096);  // the new file is 64 KiB: its write stops after 4 KiB
        FileKeyValueStore store(temp.path());
        store.setString("k", std::string(64 * 1024, 'n'));
        EXPECT_FALSE(store.synchronize());
        EXPECT_EQ(TempFolder::read(file), before);
        EXPECT_EQ(namesIn(temp.path()), namesBefore);  // no partial file left beside it
        // The reason is the store's to tell, not only the log's, until a write succeeds.
        const auto reason = store.loadError();
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find("could not write defaults.json"), std::string::npos) << *reason;
        // Reads write nothing: only the next write or synchronize() tries again.
        const std::size_t logged = log.lines().size();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.getString("k").has_value());
        EXPECT_EQ(log.lines().size(), logged) << log.text();
        // A short value fits under the limit, so this retry succeeds and clears loadError; the
        // next large write then fails the same way.
        store.setString("k", "short");
        EXPECT_TRUE(store.synchronize());
        EXPECT_EQ(store.loadError(), std::nullopt);
        store.setString("k", std::string(64 * 1024, 'n'));
        EXPECT_FALSE(store.synchronize());
        // Writing old back makes the file byte-identical to before, which the checks after the
        // limit is lifted compare.
        store.setString("k", "old");
        EXPECT_TRUE(store.synchronize());
    }
    EXPECT_EQ(TempFolder::read(file), before);
    EXPECT_EQ(FileKeyValueStore(temp.path()).getString("k"), "old");
    EXPECT_EQ(namesIn(temp.path()), namesBefore);  // no partial file left beside it
}

TEST(FileKeyValueStore, AFileThatCannotBeReadIsNeverReplaced) {
    TempFolder temp;
    // defaults.json is made a folder with an entry inside, so it cannot be read as a file; the
    // entry must still exist after the failed synchronize.
    std::filesystem::create_directories(temp / "defaults.json" / "inside");  // not a regular file
    kyrel::testing::LogCapture log;
    FileKeyValueStore store(temp.path());
    EXPECT_TRUE(store.loadError().has_value());
    EXPECT_TRUE(store.setString("k", "v"));
    EXPECT_EQ(store.getString("k"), "v");
    EXPECT_FALSE(store.synchronize());
    EXPECT_TRUE(log.contains("changes not written"));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "defaults.json" / "inside"));
}

// A folder that cannot be made (here behind a link that leads nowhere) keeps what is written in
// memory and says why until a write succeeds: the reads in between, which find no folder, keep the
// reason.
TEST(FileKeyValueStore, AFolderThatCannotBeMadeKeepsTheWritesReasonUntilOneSucceeds) {
    TempFolder temp;
    // The link points at profile, which does not exist yet, so the store's path leads nowhere
    // until profile is made below.
    std::filesystem::create_directory_symlink(temp / "profile", temp / "link");
    FileKeyValueStore store(temp / "link");
    EXPECT_TRUE(store.setString("k", "v"));
    EXPECT_FALSE(store.synchronize());
    ASSERT_TRUE(store.loadError().has_value());
    EXPECT_EQ(store.getString("k"), "v");
    EXPECT_TRUE(store.loadError().has_value()) << "a read that found no folder dropped the reason";
    // Making the link's target gives the path a real folder; the next synchronize writes the
    // change kept in memory and drops the reason.
    std::filesystem::create_directory(temp / "profile");
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(store.loadError(), std::nullopt);
    // Opened on profile directly, not through the link, to show the value landed in the target
    // folder.
    EXPECT_EQ(FileKeyValueStore(temp / "profile").getString("k"), "v");
}

// When the random generator fails, a write cannot name its temporary file: the stores say so in
// their answers and never throw. Checked in a child, whose generator alone is replaced.
TEST(FileKeyValueStore, AFailingRandomGeneratorFailsWritesWithoutThrowing) {
    TempFolder temp;
    // The body runs in a forked child and its return value comes back as answer, so replacing the
    // generator never affects this test process.
    const int answer = kyrel::testing::answerOfAForkedChild([&] {
        // static so the method table outlives the call that installs it; it starts as a copy of
        // OpenSSL's own table, then its bytes and status entries are replaced by ones that report
        // failure.
        static RAND_METHOD failing = *RAND_OpenSSL();
        failing.bytes = [](unsigned char*, int) { return 0; };
        failing.status = [] { return 0; };
        // 100 marks a refused replacement and becomes a skip below.
        if (RAND_set_rand_method(&failing) != 1) return 100;
        int bits = 0;
        try {
            FileKeyValueStore store(temp.path());
            store.setString("k", "v");
            // Each bit records one missed expectation, so the parent can tell from the single
            // number which checks failed.
            if (store.synchronize() || !store.loadError()) bits |= 1;
            // The credential store gets 32 bytes of secret material and must answer ioError
            // instead of throwing.
            FileCredentialStore credentials(temp / "credentials.bin", SecretBytes(Bytes(32, 9)));
            if (credentials.setString("token", "t") != CredentialStatus::ioError) bits |= 2;
        } catch (...) {
            bits |= 4;
        }
        return bits;
    });
    if (answer == 100) GTEST_SKIP() << "OpenSSL here takes no replacement generator";
    EXPECT_EQ(answer, 0) << "1: the settings write was not refused; 2: the credential write was not "
                            "refused; 4: a call threw; -1: it died";
}

// Four threads each write ten distinct keys through one store while reading another. A fresh store
// opened afterwards must find all 4 × 10 = 40 keys, so no concurrent write overwrote another's.
TEST(FileKeyValueStore, ConcurrentWritersLoseNothing) {
    TempFolder temp;
    {
        FileKeyValueStore store(temp.path());
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < 10; ++i) {
                    // Keys run from k0-0 to k3-9, so none repeats across threads and the count
                    // shows every write.
                    store.setInt("k" + std::to_string(t) + "-" + std::to_string(i), i);
                    (void)store.getInt("k0-0");
                }
            });
        }
        for (auto& w : writers) w.join();
    }
    FileKeyValueStore again(temp.path());
    EXPECT_EQ(again.keys().size(), 40u);
    EXPECT_EQ(again.getInt("k3-9"), 9);
}

using kyrel::testing::EnvironmentGuard;

TEST(KeyValueStore, DefaultFolderFollowsTheHostThenXdgThenHome) {
    // Guards are taken on both variables before any setenv. Each step then changes one input to
    // check the order: host folder first, then an absolute XDG_CONFIG_HOME, then HOME/.config.
    EnvironmentGuard xdg("XDG_CONFIG_HOME"), home("HOME");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(KeyValueStore::defaultFolder(), "/xdg/config/kyrel");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    EXPECT_EQ(KeyValueStore::defaultFolder(), "/home/someone/.config/kyrel");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(KeyValueStore::defaultFolder(), "/home/someone/.config/kyrel");
    // A folder set by the host wins over both variables; setting the empty path afterwards goes
    // back to the environment-based choice.
    KeyValueStore::setDefaultFolder("/host/chosen");
    EXPECT_EQ(KeyValueStore::defaultFolder(), "/host/chosen");
    KeyValueStore::setDefaultFolder({});
    EXPECT_EQ(KeyValueStore::defaultFolder(), "/home/someone/.config/kyrel");
}

TEST(KeyValueStore, StandardStoreIsSharedAndReplaceable) {
    TempFolder temp;
    // Points the default folder at a temporary one and resets the standard store, so standard()
    // has to create a fresh file store there.
    KeyValueStore::setDefaultFolder(temp.path());
    KeyValueStore::setStandard(nullptr);
    auto standard = KeyValueStore::standard();
    // Two calls return the same shared pointer: the store is created once and then kept.
    EXPECT_EQ(standard, KeyValueStore::standard());
    ASSERT_NE(dynamic_cast<FileKeyValueStore*>(standard.get()), nullptr);
    standard->setString("k", "v");
    // One setString is enough to create defaults.json, since every change writes through.
    EXPECT_TRUE(std::filesystem::exists(temp / "defaults.json"));

    auto memory = std::make_shared<InMemoryKeyValueStore>();
    KeyValueStore::setStandard(memory);
    EXPECT_EQ(KeyValueStore::standard(), memory);
    // Resets both, so a later standard() builds a file store in the environment-based default
    // folder again rather than in this test's temporary folder.
    KeyValueStore::setStandard(nullptr);
    KeyValueStore::setDefaultFolder({});
}

}  // namespace
}  // namespace kyrel::platform
