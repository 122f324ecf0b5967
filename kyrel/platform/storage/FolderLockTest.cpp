// One process per storage folder: a second process that opens the stores on a folder in use is
// told so at once, and nothing it tries to store replaces what the first one keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kyrel/base/Log.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/CredentialStore.h"
#include "kyrel/platform/storage/KeyValueStore.h"
#include "kyrel/platform/testsupport/ForkedChild.h"
#include "kyrel/platform/testsupport/TempFolder.h"

extern char** environ;

namespace kyrel::platform {
namespace {

using kyrel::testing::answerOfAForkedChild;
using kyrel::testing::ForkedChild;
using kyrel::testing::TempFolder;
constexpr const char* kChildFolder = "KYREL_STORE_LOCK_FOLDER";
constexpr int kItems = 150;

SecretBytes key() {
    return SecretBytes(Bytes(32, 9));
}

/// A child made by the clone system call itself, so fork()'s handlers never run in it: it stands
/// for a child the scheduler left waiting right after the fork, before its handlers ran. It only
/// waits, in system calls, until it is let go.
class ChildWithoutForkHandlers {
  public:
    ChildWithoutForkHandlers() {
        if (::pipe2(go_, O_CLOEXEC) != 0) return;
        pid_ = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
        if (pid_ == 0) {
            char c = 0;
            ::syscall(SYS_close, go_[1]);  // else its own copy would keep the read from ending
            ::syscall(SYS_read, go_[0], &c, 1);
            ::syscall(SYS_exit_group, 0);
        }
        ::close(go_[0]);
    }
    ~ChildWithoutForkHandlers() {
        ::close(go_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ChildWithoutForkHandlers(const ChildWithoutForkHandlers&) = delete;
    ChildWithoutForkHandlers& operator=(const ChildWithoutForkHandlers&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
};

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

/// The parent's stores are dropped while a child made after they were opened lives on, doing
/// nothing; stores opened again at once must get the folder.
template <typename Child>
void expectReopenedWhileAChildLivesOn() {
    TempFolder temp;
    auto settings = std::make_unique<FileKeyValueStore>(temp.path());
    auto credentials = std::make_unique<FileCredentialStore>(temp / "credentials.bin", key());
    ASSERT_TRUE(settings->setInt("parent", 1));
    ASSERT_EQ(credentials->setString("parent", "v"), CredentialStatus::ok);
    Child child;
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

TEST(FolderLock, AChildThatLivesOnDoesNotKeepTheFolderOnceTheParentLetsGo) {
    {
        SCOPED_TRACE("a helper made by fork() that touches nothing of the SDK");
        expectReopenedWhileAChildLivesOn<ForkedChild>();
    }
    {
        // What a child that is not yet scheduled after the fork holds: nothing of the lock.
        SCOPED_TRACE("a child whose fork handlers have not run");
        expectReopenedWhileAChildLivesOn<ChildWithoutForkHandlers>();
    }
}

TEST(FolderLock, StoresRefusedWhileAnotherProcessHeldTheFolderWorkOnceItLetsGo) {
    TempFolder temp;
    auto other = std::make_unique<ForkedChild>([&] {
        // The other process writes, and keeps its stores (and the folder) until it ends.
        (new FileKeyValueStore(temp.path()))->setInt("other", 1);
        (new FileCredentialStore(temp / "credentials.bin", key()))->setString("other", "v");
    });
    ASSERT_TRUE(other->running());
    FileKeyValueStore settings(temp.path());
    FileCredentialStore credentials(temp / "credentials.bin", key());
    ASSERT_EQ(credentials.setString("mine", "w"), CredentialStatus::inUse);
    ASSERT_TRUE(settings.loadError().has_value());
    EXPECT_TRUE(settings.setInt("mine", 2));
    EXPECT_FALSE(settings.synchronize());

    other.reset();  // it ends and lets go of the folder
    EXPECT_EQ(settings.loadError(), std::nullopt);
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(credentials.setString("mine", "w"), CredentialStatus::ok);
    EXPECT_EQ(credentials.getString("other"), "v");  // its binding was read again with its values
    EXPECT_EQ(settings.getInt("other"), 1);
    EXPECT_EQ(settings.getInt("mine"), 2);  // the change kept meanwhile lies over them
    const std::string onDisk = toString(TempFolder::read(temp / "defaults.json"));
    EXPECT_NE(onDisk.find("\"other\""), std::string::npos);
    EXPECT_NE(onDisk.find("\"mine\""), std::string::npos);
}

TEST(FolderLock, StoresAChildInheritedWhileAThreadWasInsideThemAnswerInUseAtOnce) {
    TempFolder temp;
    FileKeyValueStore settings(temp.path());
    FileCredentialStore credentials(temp / "credentials.bin", key());
    std::atomic<bool> stop{false};
    std::promise<void> wrote, opened;
    // One thread writes both stores of the folder, another opens a store on a folder of its own
    // again and again: at a fork, each is inside a store's lock most of the time.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            credentials.setString("w", std::to_string(i));
            settings.setInt("w", i);
            if (i == 0) wrote.set_value();
        }
    });
    std::thread opener([&] {
        for (int i = 0; !stop; ++i) {
            FileKeyValueStore(temp / "other").setInt("o", i);
            if (i == 0) opened.set_value();
        }
    });
    const bool running = wrote.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                         opened.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    for (int round = 0; running && round < 3; ++round) {
        SCOPED_TRACE(round);
        const int wrong = answerOfAForkedChild([&] {
            int bits = 0;
            if (credentials.setString("child", "v") != CredentialStatus::inUse) bits |= 1;
            if (credentials.read("w").status != CredentialStatus::inUse) bits |= 2;
            if (settings.setInt("child", 1) || settings.synchronize() || settings.getInt("w") ||
                settings.loadError() == std::nullopt)
                bits |= 4;
            settings.remove("w");  // answers at once as well, whoever held the state at the fork
            if (credentials.remove("w") != CredentialStatus::inUse) bits |= 16;
            // A store the child opens on a folder of its own works.
            FileKeyValueStore own(temp / ("child" + std::to_string(round)));
            if (own.loadError() || !own.setInt("k", 1) || !own.synchronize()) bits |= 8;
            return bits;
        });
        EXPECT_EQ(wrong, 0) << "bits of the child's calls that did not answer as they should (-1: it hung)";
        if (wrong == -1) break;
    }
    stop = true;
    writer.join();
    opener.join();
    ASSERT_TRUE(running);
}

// However a path spells the folder, the stores on it share one state: the credential store keeps
// its binding in the settings file through a settings store of its own, and a second state of the
// same file, writing the whole file from its memory, would drop the binding the other wrote, so
// that the credentials never open again.
TEST(FolderLock, EveryPathToTheFolderSharesOneStateSoTheCredentialsOpenAtTheNextRun) {
    struct Case {
        const char* name;
        const char* settings;     // the settings store's path to the folder, under the temporary one
        const char* credentials;  // the credential file's folder
    };
    const Case cases[] = {
        {"a trailing slash on both", "data/", "data/"},
        {"a trailing slash", "data/", "data"},
        {"a dot", "data/.", "data"},
        {"a step in and out", "data/sub/..", "data"},
        {"a link", "link", "data"},
        {"a link, the other way round", "data", "link/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        std::filesystem::create_directories(temp / "data" / "sub");
        std::filesystem::create_directory_symlink("data", temp / "link");
        {
            FileKeyValueStore settings(temp.path() / c.settings);
            FileCredentialStore credentials(temp.path() / c.credentials / "credentials.bin", key());
            ASSERT_TRUE(settings.setString("before", "1"));
            ASSERT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
            ASSERT_TRUE(settings.setString("after", "2"));
            ASSERT_TRUE(settings.synchronize());
        }
        // As the next run finds them.
        FileKeyValueStore settings(temp / "data");
        FileCredentialStore credentials(temp / "data" / "credentials.bin", key());
        EXPECT_EQ(credentials.getString("token"), "t");
        EXPECT_EQ(settings.getString("before"), "1");
        EXPECT_EQ(settings.getString("after"), "2");
    }
}

// Every write a store answered ok is in the files afterwards, though two store objects of one
// folder write at once from two threads: the folder's lock belongs to the process, so only the
// stores of the process can keep each other from writing back what they read before the other's
// change.
TEST(FolderLock, StoreObjectsOfOneFolderLoseNoWriteTheyAcknowledged) {
    constexpr int kWrites = 30;
    TempFolder temp;
    auto inTwoThreads = [](const std::function<bool(int thread, int i)>& write) {
        std::vector<std::string> acknowledged;
        std::mutex mutex;
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kWrites; ++i) {
                    if (!write(t, i)) continue;
                    std::lock_guard lock(mutex);
                    acknowledged.push_back(std::to_string(t) + "-" + std::to_string(i));
                }
            });
        }
        for (auto& thread : threads) thread.join();
        return acknowledged;
    };
    {
        SCOPED_TRACE("two credential stores on one file");
        std::vector<std::string> acknowledged;
        {
            FileCredentialStore first(temp / "credentials.bin", key()),
                second(temp / "credentials.bin", key());
            FileCredentialStore* stores[] = {&first, &second};
            acknowledged = inTwoThreads([&](int t, int i) {
                return stores[t]->setString(std::to_string(t) + "-" + std::to_string(i), "v") ==
                       CredentialStatus::ok;
            });
        }
        EXPECT_EQ(acknowledged.size(), 2u * kWrites);
        FileCredentialStore again(temp / "credentials.bin", key());
        for (const auto& item : acknowledged) EXPECT_EQ(again.getString(item), "v") << item;
    }
    {
        SCOPED_TRACE("two settings stores on two paths to one folder");
        std::vector<std::string> acknowledged;
        {
            FileKeyValueStore plain(temp.path()), slashed(temp.path() / "");
            FileKeyValueStore* stores[] = {&plain, &slashed};
            acknowledged = inTwoThreads([&](int t, int i) {
                return stores[t]->setInt(std::to_string(t) + "-" + std::to_string(i), i);
            });
            EXPECT_TRUE(plain.synchronize());
        }
        EXPECT_EQ(acknowledged.size(), 2u * kWrites);
        FileKeyValueStore again(temp.path());
        for (const auto& item : acknowledged) EXPECT_TRUE(again.getInt(item).has_value()) << item;
    }
}

// A lock file that cannot be locked keeps no other process out: the stores write nothing, say
// why, and ask again at each call until it can be.
TEST(FolderLock, ALockFileThatCannotBeLockedRefusesEveryWriteUntilItCan) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& lockFile)> make;
    };
    const Case cases[] = {
        {"a link to a file",
         [](const auto& lockFile) {
             TempFolder::write(lockFile.parent_path() / "target", {});
             std::filesystem::create_symlink("target", lockFile);
         }},
        {"a dangling link",
         [](const auto& lockFile) { std::filesystem::create_symlink("nowhere", lockFile); }},
        {"a FIFO", [](const auto& lockFile) { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }},
        {"a folder", [](const auto& lockFile) { std::filesystem::create_directory(lockFile); }},
        {"a socket",
         [](const auto& lockFile) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(lockFile.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, lockFile.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);  // the socket's file stays
         }},
    };
    for (const bool whileHeld : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (whileHeld ? ", put in place of the one held" : ", there at open"));
            TempFolder temp;
            const auto lockFile = temp / FolderLock::kFileName;
            if (!whileHeld) c.make(lockFile);
            kyrel::testing::LogCapture log;
            FileKeyValueStore settings(temp.path());
            FileCredentialStore credentials(temp / "credentials.bin", key());
            if (whileHeld) {
                ASSERT_TRUE(settings.setString("before", "1"));
                ASSERT_EQ(credentials.setString("before", "v"), CredentialStatus::ok);
                std::filesystem::remove(lockFile);
                c.make(lockFile);
                // The credential store goes first: the settings store's write would otherwise meet
                // the lock file first and log for both.
                EXPECT_EQ(credentials.setString("token", "t"), CredentialStatus::ioError);
            } else {
                ASSERT_TRUE(settings.loadError().has_value());
                EXPECT_EQ(credentials.setString("token", "t"), CredentialStatus::ioError);
                EXPECT_EQ(credentials.read("token").status, CredentialStatus::ioError);
            }
            EXPECT_TRUE(settings.setString("k", "v"));  // kept in memory
            EXPECT_FALSE(settings.synchronize());
            ASSERT_TRUE(settings.loadError().has_value());
            EXPECT_NE(settings.loadError()->find("cannot be locked"), std::string::npos)
                << *settings.loadError();
            const std::string written = std::filesystem::exists(temp / FileKeyValueStore::kFileName)
                                            ? toString(TempFolder::read(temp / FileKeyValueStore::kFileName))
                                            : "";
            EXPECT_EQ(written.find(R"("k")"), std::string::npos);
            EXPECT_EQ(std::filesystem::exists(temp / "credentials.bin"), whileHeld);
            EXPECT_TRUE(log.contains("KeyValueStore: the folder cannot be locked"));
            EXPECT_TRUE(log.contains("CredentialStore: the folder of the credential file cannot be locked"));

            std::filesystem::remove(lockFile);
            EXPECT_TRUE(settings.synchronize());
            EXPECT_EQ(settings.loadError(), std::nullopt);
            EXPECT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
            EXPECT_EQ(credentials.getString("token"), "t");
            EXPECT_NE(toString(TempFolder::read(temp / FileKeyValueStore::kFileName)).find(R"("k")"),
                      std::string::npos);
        }
    }
}

// A lock file removed while held (by hand, by a cleanup) lets nobody of this release in, as they
// need the folder's own lock; it does let in a process of an earlier release, which takes only the
// lock file's: the stores lock the file there before their next write, wait for such a process as
// for any other, and then read again what it wrote.
TEST(FolderLock, ALockFileRemovedWhileHeldIsLockedAgainBeforeTheNextWrite) {
    TempFolder temp;
    FileKeyValueStore settings(temp.path());
    const auto lockFile = temp / FolderLock::kFileName;
    FileCredentialStore credentials(temp / "credentials.bin", key());
    ASSERT_TRUE(settings.setString("mine", "1"));
    ASSERT_EQ(credentials.setString("mine", "v"), CredentialStatus::ok);
    std::filesystem::remove(lockFile);
    // Reads make nothing again: a host removing the folder would find a new file in it.
    EXPECT_EQ(settings.getString("mine"), "1");
    EXPECT_EQ(credentials.getString("mine"), "v");
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    {
        ForkedChild other([&] {
            (new FileKeyValueStore(temp.path()))->setString("other", "2");
            (new FileCredentialStore(temp / "credentials.bin", key()))->setString("other", "w");
        });
        ASSERT_TRUE(other.running());
        EXPECT_EQ(credentials.setString("mine", "w"), CredentialStatus::ok);
        EXPECT_TRUE(std::filesystem::is_regular_file(lockFile));
        EXPECT_EQ(credentials.read("other").status, CredentialStatus::notFound);
        EXPECT_EQ(FileKeyValueStore(temp.path()).getString("other"), std::nullopt);
    }

    std::filesystem::remove(lockFile);
    ForkedChild earlier([&] {
        // What a process of the earlier release does: lock the new lock file alone, and write the
        // settings file it read, with a change of its own.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) return;
        auto file = nlohmann::json::parse(toString(TempFolder::read(temp / FileKeyValueStore::kFileName)));
        file["earlier"] = "3";
        writeFileAtomically(temp / FileKeyValueStore::kFileName, asBytes(file.dump()));
    });
    ASSERT_TRUE(earlier.running());
    EXPECT_EQ(credentials.setString("mine", "x"), CredentialStatus::inUse);
    EXPECT_TRUE(settings.setString("mine", "2"));
    EXPECT_FALSE(settings.synchronize());
    EXPECT_TRUE(settings.loadError().has_value());

    earlier.end();  // it ends and lets go
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.getString("earlier"), "3");  // read again, with the change kept meanwhile on top
    EXPECT_EQ(settings.getString("mine"), "2");
    EXPECT_EQ(credentials.setString("mine", "x"), CredentialStatus::ok);
    EXPECT_EQ(credentials.getString("mine"), "x");
}

// The host's log sink is never called under a mutex of the stores: one that forks (and so runs
// the fork handlers, which take the stores' shared mutexes) returns, whichever store logs.
TEST(FolderLock, ALogSinkThatForksReturnsWhenAStoreLogs) {
    struct Case {
        const char* name;
        bool folderInUse;
        std::function<void(const TempFolder&)> open;
    };
    const Case cases[] = {
        {"a settings store on a damaged file", false,
         [](const TempFolder& temp) {
             TempFolder::write(temp / FileKeyValueStore::kFileName, asBytes("{"));
             FileKeyValueStore settings(temp.path());
         }},
        {"a settings store on a folder in use", true,
         [](const TempFolder& temp) { FileKeyValueStore settings(temp.path()); }},
        {"a credential store on a folder in use", true,
         [](const TempFolder& temp) { FileCredentialStore(temp / "credentials.bin", key()).read("token"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        std::unique_ptr<ForkedChild> other;
        if (c.folderInUse) {
            other = std::make_unique<ForkedChild>([&] { new FileKeyValueStore(temp.path()); });
            ASSERT_TRUE(other->running());
        }
        const int answer = answerOfAForkedChild([&] {
            std::atomic<int> forks{0};
            setLogSink([&forks](std::string_view) {
                const pid_t pid = ::fork();
                if (pid == 0) ::_exit(0);
                if (pid > 0) ::waitpid(pid, nullptr, 0);
                ++forks;
            });
            c.open(temp);
            return forks > 0 ? 0 : 1;
        });
        EXPECT_EQ(answer, 0) << "1: nothing was logged; -1: it hung";
    }
}

// A sink that writes each line into a store that is refused would log again at every write, and
// every such line would reach the sink again until the stack runs out: a store line logged from
// inside the sink while the stores hand it their lines is dropped.
TEST(FolderLock, ALogSinkThatWritesIntoARefusedStoreSeesTheFirstLineAndReturns) {
    TempFolder temp;
    ASSERT_EQ(::mkfifo((temp / FolderLock::kFileName).c_str(), 0600), 0);  // cannot be locked
    const int answer = answerOfAForkedChild([&] {
        std::vector<std::string> lines;
        setLogSink([&](std::string_view line) {
            lines.emplace_back(line);
            FileCredentialStore(temp / "credentials.bin", key()).setString("log", std::string(line));
        });
        FileCredentialStore(temp / "credentials.bin", key()).read("token");
        if (lines.empty()) return 1;
        return (lines.size() == 1 ? 0 : 2) | (lines[0].find("cannot be locked") != std::string::npos ? 0 : 4);
    });
    EXPECT_EQ(answer, 0) << "1: nothing was logged; 2: lines the sink caused reached it; 4: not the first "
                            "line; -1: it hung or died";
}

// A store a child inherited by fork() writes nothing, whichever call the child makes, even once
// the parent has let go of the folder and the child could take it.
TEST(FolderLock, NoCallOfAStoreAChildInheritedWritesEvenOnceTheParentLetGo) {
    struct Case {
        const char* name;
        std::function<void(FileKeyValueStore&, FileCredentialStore&)> call;
    };
    const Case cases[] = {
        {"settings: setValue", [](auto& settings, auto&) { settings.setInt("child", 1); }},
        {"settings: remove", [](auto& settings, auto&) { settings.remove("parent"); }},
        {"settings: setRecord", [](auto& settings, auto&) { settings.setRecord("child", R"({"a":1})"); }},
        {"credentials: setData", [](auto&, auto& credentials) { credentials.setString("child", "v"); }},
        {"credentials: remove", [](auto&, auto& credentials) { credentials.remove("parent"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        auto settings = std::make_unique<FileKeyValueStore>(temp.path());
        auto credentials = std::make_unique<FileCredentialStore>(temp / "credentials.bin", key());
        ASSERT_TRUE(settings->setInt("parent", 1));
        ASSERT_EQ(credentials->setString("parent", "v"), CredentialStatus::ok);
        const Bytes settingsBefore = TempFolder::read(temp / FileKeyValueStore::kFileName);
        const Bytes credentialsBefore = TempFolder::read(temp / "credentials.bin");
        const int answer = answerOfAForkedChild(
            [&] {
                c.call(*settings, *credentials);
                return 0;
            },
            [&] {
                settings.reset();  // the parent lets go of the folder before the child calls
                credentials.reset();
            });
        EXPECT_EQ(answer, 0) << "-1: it hung";
        EXPECT_EQ(TempFolder::read(temp / FileKeyValueStore::kFileName), settingsBefore);
        EXPECT_EQ(TempFolder::read(temp / "credentials.bin"), credentialsBefore);
    }
}

// The host may remove its storage folder (at a logout, say), make it again or move it away while
// the stores are open: what they are told to write after that lands in the folder now at the path,
// under its own lock, and the next run finds it there; the values of the folder that went are not
// written back.
TEST(FolderLock, AFolderTheHostRemovesMakesAgainOrMovesAwayTakesTheWritesThatFollow) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder& temp, const std::filesystem::path& folder)> act;
    };
    const Case cases[] = {
        {"removed", [](const auto&, const auto& folder) { std::filesystem::remove_all(folder); }},
        {"removed and made again",
         [](const auto&, const auto& folder) {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory(folder);
         }},
        {"moved away",
         [](const auto& temp, const auto& folder) { std::filesystem::rename(folder, temp / "moved"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto folder = temp / "data";
        {
            FileKeyValueStore settings(folder);
            FileCredentialStore credentials(folder / "credentials.bin", key());
            ASSERT_TRUE(settings.setString("before", "1"));
            ASSERT_EQ(credentials.setString("before", "v"), CredentialStatus::ok);
            c.act(temp, folder);

            EXPECT_EQ(credentials.setString("after", "w"), CredentialStatus::ok);
            EXPECT_TRUE(settings.setString("after", "2"));
            EXPECT_TRUE(settings.synchronize());
            EXPECT_EQ(settings.loadError(), std::nullopt);
            EXPECT_EQ(credentials.getString("after"), "w");  // in this run too
            EXPECT_EQ(settings.getString("before"), std::nullopt);
            EXPECT_EQ(credentials.read("before").status, CredentialStatus::notFound);
        }
        // As the next run finds the folder.
        FileKeyValueStore settings(folder);
        FileCredentialStore credentials(folder / "credentials.bin", key());
        EXPECT_EQ(settings.loadError(), std::nullopt);
        EXPECT_EQ(settings.getString("after"), "2");
        EXPECT_EQ(settings.getString("before"), std::nullopt);
        EXPECT_EQ(credentials.getString("after"), "w");
        EXPECT_EQ(credentials.read("before").status, CredentialStatus::notFound);
    }
}

// Only a write makes the storage folder or its lock file: a read of a folder that is not there
// answers as for an empty one and leaves the path as it found it, so a host removing the folder
// never finds it made again behind its back.
TEST(FolderLock, AReadOfAMissingFolderMakesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> read;
    };
    const Case cases[] = {
        {"a credential store refused while another process held the folder, read once it ended and the "
         "folder was removed",
         [](const auto& folder) {
             auto other = std::make_unique<ForkedChild>([&] { new FileKeyValueStore(folder); });
             ASSERT_TRUE(other->running());
             FileCredentialStore credentials(folder / "credentials.bin", key());
             EXPECT_EQ(credentials.read("token").status, CredentialStatus::inUse);
             other.reset();
             std::filesystem::remove_all(folder);
             EXPECT_EQ(credentials.read("token").status, CredentialStatus::notFound);
             EXPECT_EQ(credentials.remove("token"), CredentialStatus::ok);
         }},
        {"the standard settings store first used after the folder was removed",
         [](const auto& folder) {
             KeyValueStore::setDefaultFolder(folder);
             KeyValueStore::setStandard(nullptr);
             std::filesystem::remove_all(folder);
             EXPECT_EQ(KeyValueStore::standard()->getString("serverURL"), std::nullopt);
             KeyValueStore::standard()->remove("serverURL");
             EXPECT_TRUE(KeyValueStore::standard()->synchronize());
             KeyValueStore::setStandard(nullptr);
             KeyValueStore::setDefaultFolder({});
         }},
        {"settings and credential stores whose folder was removed while they held it",
         [](const auto& folder) {
             FileKeyValueStore settings(folder);
             FileCredentialStore credentials(folder / "credentials.bin", key());
             ASSERT_TRUE(settings.setString("k", "v"));
             ASSERT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
             std::filesystem::remove_all(folder);
             EXPECT_EQ(settings.getString("k"), std::nullopt);
             EXPECT_EQ(settings.loadError(), std::nullopt);
             EXPECT_EQ(credentials.read("token").status, CredentialStatus::notFound);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto folder = temp / "data";
        std::filesystem::create_directory(folder);
        c.read(folder);
        EXPECT_FALSE(std::filesystem::exists(folder)) << "a read made the folder again";
    }
}

// A process of this release holds the folder itself, which no lock file put in place of another
// can take from it: a second process that comes between a store's check and its write is refused,
// so no write either of them was told was done goes missing and the credential file always opens.
TEST(FolderLock, ALockFileSwappedBetweenTheCheckAndTheWriteLetsNoOtherProcessIn) {
    struct Case {
        const char* name;
        std::function<bool(FileKeyValueStore&, FileCredentialStore&)> write;  // true: acknowledged
        std::function<bool(FileKeyValueStore&, FileCredentialStore&)> found;  // in a fresh process
    };
    const Case cases[] = {
        {"a settings write",
         [](auto& settings, auto&) { return settings.setString("mine", "2") && settings.synchronize(); },
         [](auto& settings, auto&) { return settings.getString("mine") == "2"; }},
        {"a credential write",
         [](auto&, auto& credentials) { return credentials.setString("mine", "w") == CredentialStatus::ok; },
         [](auto&, auto& credentials) { return credentials.getString("mine") == "w"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        std::unique_ptr<ForkedChild> other;
        bool mineAcknowledged = false;
        {
            FileKeyValueStore settings(temp.path());
            FileCredentialStore credentials(temp / "credentials.bin", key());
            ASSERT_TRUE(settings.setString("first", "1"));
            ASSERT_EQ(credentials.setString("first", "v"), CredentialStatus::ok);
            bool once = false;
            FolderLock::setAfterConfirmForTesting([&] {
                if (std::exchange(once, true)) return;
                // A fresh lock file renamed over the one held, and a second process right after it.
                TempFolder::write(temp / ".lock.new", {});
                std::filesystem::rename(temp / ".lock.new", temp / FolderLock::kFileName);
                other = std::make_unique<ForkedChild>([&] {
                    FileKeyValueStore otherSettings(temp.path());
                    FileCredentialStore otherCredentials(temp / "credentials.bin", key());
                    unsigned char bits = 0;
                    if (otherSettings.setString("other", "3") && otherSettings.synchronize()) bits |= 1;
                    if (otherCredentials.setString("other", "x") == CredentialStatus::ok) bits |= 2;
                    (void)!::write(answer[1], &bits, 1);
                });
            });
            mineAcknowledged = c.write(settings, credentials);
            FolderLock::setAfterConfirmForTesting({});
            EXPECT_TRUE(once) << "the seam never ran";
        }
        unsigned char bits = 0;
        ASSERT_EQ(::read(answer[0], &bits, 1), 1);
        ::close(answer[0]);
        ::close(answer[1]);
        other.reset();

        // As a fresh process finds the folder: every acknowledged write, and a file that opens.
        FileKeyValueStore settings(temp.path());
        FileCredentialStore credentials(temp / "credentials.bin", key());
        EXPECT_EQ(credentials.read("first").status, CredentialStatus::ok)
            << describe(credentials.read("first").status);
        EXPECT_EQ(settings.getString("first"), "1");
        EXPECT_TRUE(mineAcknowledged);
        if (mineAcknowledged) EXPECT_TRUE(c.found(settings, credentials)) << "this process's write was lost";
        if (bits & 1) EXPECT_EQ(settings.getString("other"), "3") << "the other process's settings were lost";
        if (bits & 2) EXPECT_EQ(credentials.getString("other"), "x") << "the other process's item was lost";
    }
}

// A key removed while another process held the folder stays removed once the store gets the folder
// and writes: the file read again then must not bring it back.
TEST(FolderLock, AKeyRemovedWhileTheFolderWasRefusedStaysRemoved) {
    TempFolder temp;
    {
        FileKeyValueStore settings(temp.path());
        ASSERT_TRUE(settings.setString("gone", "1"));
        ASSERT_TRUE(settings.setString("kept", "2"));
    }
    auto other = std::make_unique<ForkedChild>([&] { new FileKeyValueStore(temp.path()); });
    ASSERT_TRUE(other->running());
    FileKeyValueStore settings(temp.path());
    ASSERT_TRUE(settings.loadError().has_value());
    EXPECT_EQ(settings.getString("gone"), "1");  // read unlocked
    settings.remove("gone");
    EXPECT_FALSE(settings.synchronize());

    other.reset();
    EXPECT_TRUE(settings.setString("new", "3"));
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.getString("gone"), std::nullopt);
    EXPECT_EQ(settings.getString("kept"), "2");
    const std::string onDisk = toString(TempFolder::read(temp / FileKeyValueStore::kFileName));
    EXPECT_EQ(onDisk.find("\"gone\""), std::string::npos);
    EXPECT_NE(onDisk.find("\"kept\""), std::string::npos);
}

// A host's sink that calls back into the settings store that logged returns: the lines reach it
// once the store's mutexes are let go.
TEST(FolderLock, ALogSinkThatCallsTheStoreBackReturns) {
    TempFolder temp;
    auto other = std::make_unique<ForkedChild>([&] { new FileKeyValueStore(temp.path()); });
    ASSERT_TRUE(other->running());
    const int answer = answerOfAForkedChild([&] {
        FileKeyValueStore* target = nullptr;
        int calls = 0;
        setLogSink([&](std::string_view) {
            if (!target) return;
            ++calls;
            target->getString("k");
        });
        FileKeyValueStore settings(temp.path());
        target = &settings;
        settings.setString("k", "v");  // not written, and logged
        return calls > 0 ? 0 : 1;
    });
    EXPECT_EQ(answer, 0) << "1: nothing was logged; -1: it hung";
}

TEST(FolderLock, StoresOfOneProcessShareTheFolder) {
    TempFolder temp;
    FolderLock::Status status;
    std::string error;
    auto first = FolderLock::acquire(temp / "data", true, status, error);
    ASSERT_EQ(status, FolderLock::Status::ok);
    auto second = FolderLock::acquire(temp / "data", true, status, error);
    EXPECT_EQ(status, FolderLock::Status::ok);
    first.reset();
    second.reset();
    EXPECT_TRUE(FolderLock::acquire(temp / "data", true, status, error));  // released and taken again
}

}  // namespace
}  // namespace kyrel::platform
