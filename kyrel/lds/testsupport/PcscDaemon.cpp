#include "kyrel/lds/testsupport/PcscDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "kyrel/platform/nfc/PcscTransport.h"

extern char** environ;

namespace kyrel::testing {

using namespace std::chrono_literals;

std::optional<std::string> virtualReader() {
    for (const auto& name : kyrel::platform::PcscTransport::readerNames())
        if (name.rfind("Virtual PCD", 0) == 0) return name;
    return std::nullopt;
}

// A freshly started daemon may publish its readers a moment after saying it is
// ready: wait for them on the daemon's own reader-change notification (bounded).
std::optional<std::string> waitForVirtualReader(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::mutex mutex;
    std::condition_variable never;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto name = virtualReader()) return name;
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS) {
            SCARD_READERSTATE pnp{};
            pnp.szReader = "\\\\?PnP?\\Notification";
            pnp.dwCurrentState = SCARD_STATE_UNAWARE;
            SCardGetStatusChange(context, 0, &pnp, 1);
            pnp.dwCurrentState = pnp.dwEventState;
            if (auto name = virtualReader()) {
                SCardReleaseContext(context);
                return name;
            }
            SCardGetStatusChange(context, 500, &pnp, 1);
            SCardReleaseContext(context);
        } else {
            std::unique_lock lock(mutex);
            never.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    return virtualReader();
}

// pcscd notices a card leaving the virtual reader on its next poll of the reader. Until then it
// still reports the old card as present, and a read started meanwhile would talk to nothing:
// wait (bounded) until the reader is reported empty.
bool waitUntilReaderEmpty(const std::string& readerName, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = readerName.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool empty = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const LONG rv =
            SCardGetStatusChange(context, static_cast<DWORD>(std::max<long>(left.count(), 0)), &state, 1);
        if (rv == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_EMPTY)) {
            empty = true;
            break;
        }
        if ((rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) || left.count() <= 0) break;
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    SCardReleaseContext(context);
    return empty;
}

std::string PcscDaemon::start() {
    // One holder per machine; a holder that dies leaves the lock free. A lock needs only read
    // access, so runs of other users share it too. After the bound the test goes on without it
    // and reports what it meets.
    lock_ = ::open("/tmp/kyrel-pcscd-tests.lock", O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    const auto lockDeadline = std::chrono::steady_clock::now() + 10min;
    while (lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < lockDeadline) {
        ::poll(nullptr, 0, 100);
    }
    if (virtualReader()) return {};
    if (::access("/usr/sbin/pcscd", X_OK) != 0) return "pcscd is not installed";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>("pcscd"), const_cast<char*>("--foreground"),
                    const_cast<char*>("--auto-exit"), const_cast<char*>("--debug"), nullptr};
    const int rc = posix_spawn(&pid_, "/usr/sbin/pcscd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        return std::string("pcscd could not be started: ") + std::strerror(rc);
    }
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (log.find("daemon ready") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        log.append(buffer, static_cast<std::size_t>(n));
    }
    // Keep draining the daemon's log until it exits, so its writes never meet a closed pipe.
    drain_ = std::thread([fd = out[0]] {
        char buffer[512];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    });
    if (waitForVirtualReader(15s)) return {};
    return "pcscd did not come up with the virtual reader (is vsmartcard-vpcd installed, and may pcscd "
           "run here?); its log: " +
           log.substr(0, 3000);
}

PcscDaemon::~PcscDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (lock_ >= 0) ::close(lock_);
}

}  // namespace kyrel::testing
