// A host that exits as soon as a failed read over PC/SC has completed: nothing of
// the read may still be talking to pcsc-lite while the process's static
// destructors run. Each round is a child process (this executable again, with a
// filter and the reader's name in its environment) that reads with a wrong key,
// returns from the completion and calls exit() with the reader still alive. The order itself (the
// card released before the completion) is PassportReaderTest's; these rounds show it holds for a
// real exit over pcscd.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kyrel/chip/testsupport/SimulatedPassport.h"
#include "kyrel/lds/PassportReader.h"
#include "kyrel/lds/testsupport/PcscDaemon.h"
#include "kyrel/platform/nfc/PcscTransport.h"
#include "sandbox/chip/VpcdBridge.h"

extern char** environ;

namespace kyrel::nfc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildReaderVariable = "KYREL_EXIT_AFTER_READ_READER";
constexpr int kRounds = 10;

// The child: one failed read, then exit() straight from the waiting thread.
TEST(ExitAfterFailedRead, ChildReadsFailsAndExits) {
    const char* readerName = std::getenv(kChildReaderVariable);
    if (!readerName) GTEST_SKIP() << "runs only as the child of HostExitsRightAfterTheCompletion";
    auto reader = PassportReader::create(LogLevel::error, std::nullopt,
                                         std::make_shared<platform::PcscTagDriver>(readerName));
    std::promise<std::optional<ChipReaderError>> outcome;
    reader->readPassport("L898902C<369080619406237", {}, true, false, false, nullptr,
                         [&](std::shared_ptr<NFCPassportModel>, std::optional<ChipReaderError> error) {
                             outcome.set_value(std::move(error));
                         });
    auto future = outcome.get_future();
    if (future.wait_for(120s) != std::future_status::ready) std::_Exit(3);
    // A wrong key must fail the read; anything else is a different fault.
    if (!future.get()) std::_Exit(4);
    std::exit(0);  // static destructors run now, the reader and its threads still alive
}

// Runs this executable as the child and waits (bounded) for it; its output goes to a file.
struct ChildResult {
    bool finished = false;
    int status = 0;
    std::string output;
};

ChildResult runChild(const std::string& readerName) {
    ChildResult result;
    char outputPath[] = "/tmp/kyrel-exit-after-read-XXXXXX";
    const int fd = ::mkstemp(outputPath);
    if (fd < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildReaderVariable) + "=" + readerName);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ExitAfterFailedRead.ChildReadsFailsAndExits";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (rc == 0) {
        auto waited = std::async(std::launch::async, [pid] {
            int status = 0;
            return ::waitpid(pid, &status, 0) == pid ? status : -1;
        });
        if (waited.wait_for(180s) != std::future_status::ready) ::kill(pid, SIGKILL);
        result.status = waited.get();
        result.finished = true;
    }
    std::ifstream in(outputPath);
    std::stringstream text;
    text << in.rdbuf();
    result.output = text.str();
    ::unlink(outputPath);
    return result;
}

TEST(ExitAfterFailedRead, HostExitsRightAfterTheCompletion) {
    if (std::getenv(kChildReaderVariable)) GTEST_SKIP() << "the child runs only its own test";
    kyrel::testing::PcscDaemon daemon;
    if (const std::string problem = daemon.start(); !problem.empty()) GTEST_SKIP() << problem;
    const std::string readerName = *kyrel::testing::virtualReader();
    auto passport = kyrel::testing::SimulatedPassport::make();
    simchip::VpcdBridge bridge(passport.chip);
    ASSERT_TRUE(bridge.start(20s)) << "the virtual reader's port did not accept the card";

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ChildResult child = runChild(readerName);
        ASSERT_TRUE(child.finished) << "the child could not be started";
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << (WIFSIGNALED(child.status) ? "killed by signal " + std::to_string(WTERMSIG(child.status))
                                          : "exit status " + std::to_string(WEXITSTATUS(child.status)))
            << "\n"
            << child.output.substr(0, 6000);
    }
    bridge.stop();
}

}  // namespace
}  // namespace kyrel::nfc
