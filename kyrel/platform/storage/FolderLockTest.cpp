// One process per storage folder: a second process that opens the stores on a folder in use is
// told so at once, and nothing it tries to store replaces what the first one keeps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "kyrel/platform/device/DeviceInfo.h"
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

/// Another process of this release that has written into `folder` (which makes and locks its lock
/// file) and holds it until it ends.
std::unique_ptr<ForkedChild> anotherProcessHolding(const std::filesystem::path& folder) {
    return std::make_unique<ForkedChild>(
        [folder] { (new FileKeyValueStore(folder))->setString("other", "1"); });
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
    // The host reading the lock file takes nothing from the lock: a POSIX record lock would go
    // with the first descriptor of the file the process closes.
    ::close(::open((temp / FolderLock::kFileName).c_str(), O_RDONLY | O_CLOEXEC));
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
    EXPECT_TRUE(settings.synchronize());
    EXPECT_EQ(settings.loadError(), std::nullopt);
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
    std::vector<Case> cases = {
        {"a link to a file",
         [](const auto& lockFile) {
             TempFolder::write(lockFile.parent_path() / "target", {});
             std::filesystem::create_symlink("target", lockFile);
         }},
        // Another user who may read it may take a read lock that keeps the stores out.
        {"a file open to other users",
         [](const auto& lockFile) {
             TempFolder::write(lockFile, {});
             ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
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
    if (::geteuid() == 0) {
        cases.push_back({"another user's file", [](const auto& lockFile) {
                             TempFolder::write(lockFile, {});
                             ASSERT_EQ(::chmod(lockFile.c_str(), 0600), 0);
                             ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
                         }});
    }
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
                // the lock file first and log for both. It confirms its lock before it reads
                // anything: a damaged file meanwhile is not what it answers.
                const Bytes sealed = TempFolder::read(temp / "credentials.bin");
                TempFolder::write(temp / "credentials.bin", asBytes("damaged"));
                EXPECT_EQ(credentials.setString("token", "t"), CredentialStatus::ioError);
                TempFolder::write(temp / "credentials.bin", sealed);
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

// A lock file removed while held (by hand, by a cleanup) lets another process in, of this release
// or of the earlier one, which makes and locks the new one. The stores lock the file at the name
// before their next write, are refused while such a process holds it, and then read again what it
// wrote.
TEST(FolderLock, ALockFileRemovedWhileHeldIsLockedAgainBeforeTheNextWrite) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> other;  // runs in the other process
    };
    const Case cases[] = {
        {"a process of this release",
         [](const auto& folder) { (new FileKeyValueStore(folder))->setString("other", "3"); }},
        {"a process of the earlier release, which takes the lock file's record lock alone",
         [](const auto& folder) {
             const auto lockFile = folder / FolderLock::kFileName;
             const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             struct flock whole {};
             whole.l_type = F_WRLCK;
             whole.l_whence = SEEK_SET;
             if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) return;
             auto file =
                 nlohmann::json::parse(toString(TempFolder::read(folder / FileKeyValueStore::kFileName)));
             file["other"] = "3";
             writeFileAtomically(folder / FileKeyValueStore::kFileName, asBytes(file.dump()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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

        ForkedChild other([&] { c.other(temp.path()); });
        ASSERT_TRUE(other.running());
        EXPECT_EQ(credentials.setString("mine", "x"), CredentialStatus::inUse);
        EXPECT_TRUE(settings.setString("mine", "2"));
        EXPECT_FALSE(settings.synchronize());
        EXPECT_TRUE(settings.loadError().has_value());

        other.end();  // it ends and lets go
        EXPECT_TRUE(settings.synchronize());
        EXPECT_EQ(settings.getString("other"), "3");  // read again, with the change kept meanwhile on top
        EXPECT_EQ(settings.getString("mine"), "2");
        EXPECT_EQ(credentials.setString("mine", "x"), CredentialStatus::ok);
        EXPECT_EQ(credentials.getString("mine"), "x");
    }
}

// flock() needs no more than a descriptor open for reading: any user who may open the folder (one
// made 0755, as mkdir makes it under umask 022) can flock it, and so can the host itself (run
// under flock(1), or locking its data folder to run once). None of that keeps the stores out.
TEST(FolderLock, AFlockOfTheFolderByAnyoneLeavesTheStoresWorking) {
    std::vector<bool> byAnotherUser = {false};
    if (::geteuid() == 0) byAnotherUser.push_back(true);  // the other user is nobody (65534)
    for (const bool otherUser : byAnotherUser) {
        SCOPED_TRACE(otherUser ? "another user's, taken before the stores first use the folder"
                               : "this process's own");
        TempFolder temp;
        const auto folder = temp / "data";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        std::unique_ptr<ForkedChild> other;
        FileDescriptor own;
        if (otherUser) {
            other = std::make_unique<ForkedChild>([&] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) return;
                const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);  // kept until the child ends
            });
            ASSERT_TRUE(other->running());
        } else {
            own = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::flock(own.get(), LOCK_EX | LOCK_NB), 0);
        }
        FileDescriptor probe(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0) << "nobody holds the folder's flock";

        FileKeyValueStore settings(folder);
        FileCredentialStore credentials(folder / "credentials.bin", key());
        EXPECT_EQ(settings.loadError(), std::nullopt);
        EXPECT_TRUE(settings.setString("k", "v"));
        EXPECT_TRUE(settings.synchronize());
        EXPECT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
        EXPECT_EQ(credentials.getString("token"), "t");
    }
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
        const auto other = c.folderInUse ? anotherProcessHolding(temp.path()) : nullptr;
        if (other) ASSERT_TRUE(other->running());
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
             auto other = anotherProcessHolding(folder);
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

// A process of the same user may rename a lock file of its own over the one held, between a
// store's check and its write, and take it at once: the store checks the lock file again right
// before each file takes its name, locks the new one once that process lets go, reads the files
// again and writes again, so no write either of them was told was done goes missing and the
// credential file always opens.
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
                ::chmod((temp / ".lock.new").c_str(), 0600);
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
    auto other = anotherProcessHolding(temp.path());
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
    auto other = anotherProcessHolding(temp.path());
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

// A credential write pairs the file it writes with the binding record of that same folder, whatever
// the host does to the storage path meanwhile: points a link at another profile, swaps two folders
// by renames, or puts a copy of the folder back. Each folder's own items open afterwards. A write
// whose folder changed before it read anything goes to the folder there now; one whose folder
// changed after its file was in place stays in the folder it wrote.
TEST(FolderLock, ACredentialWriteKeepsEachFolderItsOwnBinding) {
    struct Switch {
        const char* name;
        const char* path;     // the storage path, under the temporary folder; it leads to "A" first
        const char* written;  // where the folder that was at the path is afterwards
        const char* now;      // where the folder at the path now is
        std::function<void(const TempFolder&)> prepare;
        std::function<void(const TempFolder&)> act;
    };
    const auto profile = [](const std::filesystem::path& folder, const char* name) {
        FileCredentialStore(folder / "credentials.bin", key()).setString("profile", name);
    };
    const Switch switches[] = {
        {"a link pointed at another profile", "link", "A", "B",
         [&](const TempFolder& temp) {
             profile(temp / "A", "A");
             profile(temp / "B", "B");
             std::filesystem::create_directory_symlink("A", temp / "link");
         },
         [](const TempFolder& temp) {
             std::filesystem::create_directory_symlink("B", temp / "link.new");
             std::filesystem::rename(temp / "link.new", temp / "link");
         }},
        {"two folders swapped by renames", "A", "B", "A",
         [&](const TempFolder& temp) {
             profile(temp / "A", "A");
             profile(temp / "B", "B");
         },
         [](const TempFolder& temp) {
             std::filesystem::rename(temp / "A", temp / "swap");
             std::filesystem::rename(temp / "B", temp / "A");
             std::filesystem::rename(temp / "swap", temp / "B");
         }},
        {"a copy of the folder put back", "A", "old", "A",
         [&](const TempFolder& temp) {
             profile(temp / "A", "A");
             std::filesystem::copy(temp / "A", temp / "copy", std::filesystem::copy_options::recursive);
         },
         [](const TempFolder& temp) {
             std::filesystem::rename(temp / "A", temp / "old");
             std::filesystem::rename(temp / "copy", temp / "A");
         }},
    };
    for (const bool beforeReading : {false, true}) {
        for (const Switch& sw : switches) {
            SCOPED_TRACE(std::string(sw.name) + (beforeReading ? ", before the write read anything"
                                                               : ", once the file was in place"));
            TempFolder temp;
            sw.prepare(temp);
            bool once = false;
            const auto act = [&] {
                if (!std::exchange(once, true)) sw.act(temp);
            };
            CredentialStatus answer;
            {
                FileCredentialStore credentials(temp / sw.path / "credentials.bin", key());
                ASSERT_EQ(credentials.getString("profile"), "A");
                if (beforeReading) {
                    FolderLock::setAfterConfirmForTesting(act);
                } else {
                    FolderLock::setAfterReplaceForTesting([&](const std::string& name) {
                        if (name == "credentials.bin") act();
                    });
                }
                answer = credentials.setString("new", "w");
                FolderLock::setAfterConfirmForTesting({});
                FolderLock::setAfterReplaceForTesting({});
            }
            ASSERT_TRUE(once) << "the seam never ran";
            EXPECT_EQ(answer, CredentialStatus::ok) << describe(answer);
            // As the next run finds each folder: its own item opens, and the new one is where it went.
            const std::string written = beforeReading ? sw.now : sw.written;
            for (const char* where : {sw.written, sw.now}) {
                SCOPED_TRACE(where);
                FileCredentialStore credentials(temp / where / "credentials.bin", key());
                const CredentialResult own = credentials.read("profile");
                EXPECT_EQ(own.status, CredentialStatus::ok) << describe(own.status);
                EXPECT_EQ(credentials.read("new").status == CredentialStatus::ok, written == where);
            }
        }
    }
}

// A storage folder on a read-only file system (a read-only profile or container mount) has no
// writer: the stores read what it holds, its lock file included, and refuse each write with the
// reason. The child that reads mounts the folder again read-only in a mount namespace of its own.
TEST(FolderLock, AReadOnlyFolderIsReadAndEachWriteRefusedWithTheReason) {
    TempFolder temp;
    const auto folder = temp / "data";
    {
        FileKeyValueStore settings(folder);
        FileCredentialStore credentials(folder / "credentials.bin", key());
        ASSERT_TRUE(settings.setString("k", "v"));
        ASSERT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
    }
    ASSERT_TRUE(std::filesystem::exists(folder / FolderLock::kFileName));
    constexpr int kNoMount = 100;
    const int answer = answerOfAForkedChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return kNoMount;
        FileKeyValueStore settings(folder);
        FileCredentialStore credentials(folder / "credentials.bin", key());
        int bits = 0;
        if (settings.getString("k") != "v" || settings.loadError()) bits |= 1;
        if (credentials.getString("token") != "t") bits |= 2;
        if (credentials.setString("token", "u") != CredentialStatus::ioError) bits |= 4;
        settings.setString("k", "w");
        const auto reason = settings.loadError();
        if (settings.synchronize() || !reason || reason->find("read-only") == std::string::npos) bits |= 8;
        return bits;
    });
    if (answer == kNoMount) GTEST_SKIP() << "this machine lets no test mount a folder read-only";
    EXPECT_EQ(answer, 0) << "1: settings not read; 2: credentials not read; 4: a credential write not "
                            "refused; 8: a settings write not refused with its reason; -1: it hung or died";
}

// A sink may call the stores while they refuse: one that reads a credential (a read that logs why
// it cannot) or asks for the device identifier (which a store's line could reach the sink from
// under its lock) returns.
TEST(FolderLock, ALogSinkThatReadsACredentialOrTheDeviceIdentifierReturns) {
    struct Case {
        const char* name;
        bool folderInUse;
        std::function<std::function<void()>(const TempFolder&)> call;  // made in the child; runs there
    };
    const Case cases[] = {
        {"a credential read without a key", false,
         [](const TempFolder& temp) {
             auto keyless = std::make_shared<FileCredentialStore>(temp / "credentials.bin", SecretBytes{});
             return [keyless] { keyless->getString("token"); };
         }},
        {"a credential read while another process holds the folder", true,
         [](const TempFolder& temp) {
             auto refused = std::make_shared<FileCredentialStore>(temp / "credentials.bin", key());
             return [refused] { refused->getString("token"); };
         }},
        {"the device identifier kept in a store another process holds the folder of", true,
         [](const TempFolder& temp) {
             auto settings = std::make_shared<FileKeyValueStore>(temp.path());
             return [settings] { DeviceInfo::identifierForVendor(*settings); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto other = c.folderInUse ? anotherProcessHolding(temp.path()) : nullptr;
        if (other) ASSERT_TRUE(other->running());
        const int answer = answerOfAForkedChild([&] {
            const auto call = c.call(temp);
            int lines = 0;
            setLogSink([&](std::string_view) {
                ++lines;
                call();
            });
            call();
            return lines > 0 ? 0 : 1;
        });
        EXPECT_EQ(answer, 0) << "1: nothing was logged; -1: it hung or overflowed its stack";
    }
}

// A line a store logs on one thread reaches the sink while the sink is busy with another thread's
// line: only what the sink itself causes, on its own thread, is dropped.
TEST(FolderLock, AStoreLineOfAnotherThreadReachesASinkThatIsBusy) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&](std::string_view line) {
        std::unique_lock lock(mutex);
        lines.emplace_back(line);
        changed.notify_all();
        if (line == "first")  // busy until the other thread's line came, or for 5 s at most
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() > 1; });
    });
    std::thread first([] {
        StoreLog log;
        StoreLog::add("first");
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return !lines.empty(); });
    }
    {
        StoreLog log;
        StoreLog::add("second");
    }
    first.join();
    setLogSink(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"})) << "the other thread's line was dropped";
}

// A settings state refused while another process held its folder holds no identity of it: once
// that folder is removed, the next one made may get its inode, and a store on the new folder
// writes into that one, never into the removed one's path.
TEST(FolderLock, AStoreOnAFolderMadeWithARemovedOnesInodeWritesIntoItsOwn) {
    TempFolder temp;
    const auto removed = temp / "p";
    std::filesystem::create_directory(removed);
    auto other = anotherProcessHolding(removed);
    ASSERT_TRUE(other->running());
    FileKeyValueStore refused(removed);
    ASSERT_TRUE(refused.loadError().has_value());
    other.reset();
    const auto identity = folderIdentity(removed);
    std::filesystem::remove_all(removed);
    // Folders made until one gets the removed one's inode, as ext4 hands it out again at once.
    const auto made = temp / "q";
    bool reused = false;
    for (int i = 0; i < 20 && !reused; ++i) {
        std::filesystem::create_directory(made);
        reused = folderIdentity(made) == identity;
        if (!reused) std::filesystem::remove(made);
    }
    if (!reused) GTEST_SKIP() << "this file system did not hand the removed folder's inode out again";
    FileKeyValueStore settings(made);
    EXPECT_TRUE(settings.setString("k", "v"));
    EXPECT_TRUE(settings.synchronize());
    EXPECT_FALSE(std::filesystem::exists(removed)) << "written into the removed folder's path";
    EXPECT_EQ(FileKeyValueStore(made).getString("k"), "v");
}

// A child made while a thread was inside a store, between its check and its write, answers every
// call of the stores it inherited at once: a remove() as much as any other.
TEST(FolderLock, StoresAChildInheritedFromInsideAWriteAnswerEveryCallAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(FileKeyValueStore&, FileCredentialStore&)> write;
    };
    const Case cases[] = {
        {"inside a credential write",
         [](auto&, auto& credentials) {
             return credentials.setString("parent", "w") == CredentialStatus::ok;
         }},
        {"inside a settings write", [](auto& settings, auto&) { return settings.setString("parent", "2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        FileKeyValueStore settings(temp.path());
        FileCredentialStore credentials(temp / "credentials.bin", key());
        ASSERT_TRUE(settings.setString("parent", "1"));
        ASSERT_EQ(credentials.setString("parent", "v"), CredentialStatus::ok);
        int answer = -3;
        bool once = false;
        FolderLock::setAfterConfirmForTesting([&] {
            if (std::exchange(once, true)) return;
            answer = answerOfAForkedChild([&] {
                int bits = 0;
                if (credentials.remove("parent") != CredentialStatus::inUse) bits |= 1;
                settings.remove("parent");
                if (settings.getString("parent")) bits |= 2;
                return bits;
            });
        });
        EXPECT_TRUE(c.write(settings, credentials));
        FolderLock::setAfterConfirmForTesting({});
        EXPECT_EQ(answer, 0) << "bits of the child's calls that did not answer at once (-1: it hung)";
    }
}

// Every descriptor the stores keep is closed at exec, so no program the host starts (a helper, a
// browser, a system() child) keeps the folder or its lock.
TEST(FolderLock, EveryDescriptorTheStoresKeepIsClosedAtExec) {
    TempFolder temp;
    FileKeyValueStore settings(temp.path());
    FileCredentialStore credentials(temp / "credentials.bin", key());
    ASSERT_TRUE(settings.setString("k", "v"));
    ASSERT_EQ(credentials.setString("token", "t"), CredentialStatus::ok);
    const std::string folder = std::filesystem::canonical(temp.path()).string();
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.compare(0, folder.size(), folder) != 0) continue;
        ++kept;
        const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << target;
    }
    EXPECT_GE(kept, 2) << "the folder and its lock file";
}

// A settings write lands in the folder whose lock it confirmed, even when the host moves that
// folder away between the check and the write: it never goes through the path.
TEST(FolderLock, ASettingsWriteLandsInTheFolderItConfirmed) {
    TempFolder temp;
    const auto folder = temp / "data";
    FileKeyValueStore settings(folder);
    ASSERT_TRUE(settings.setString("before", "1"));
    bool once = false;
    FolderLock::setAfterConfirmForTesting([&] {
        if (!std::exchange(once, true)) std::filesystem::rename(folder, temp / "moved");
    });
    EXPECT_TRUE(settings.setString("after", "2"));
    FolderLock::setAfterConfirmForTesting({});
    ASSERT_TRUE(once);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_NE(toString(TempFolder::read(temp / "moved" / FileKeyValueStore::kFileName)).find(R"("after")"),
              std::string::npos);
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
