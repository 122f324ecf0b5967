/*
 * Both helpers talk to a fork()ed child through one-byte pipes. ForkedChild waits for the child's
 * byte on ready, then keeps the write end of go. The child blocks reading go until end() closes
 * it, so end() both releases and reaps the child, and kill() sends SIGKILL first.
 * answerOfAForkedChild reverses the roles: the child blocks on go until meanwhile() has run, then
 * writes work()'s result as one byte, which the parent polls for.
 */
#include "kyrel/platform/testsupport/ForkedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kyrel::testing {

ForkedChild::ForkedChild(const std::function<void()>& work) {
    int go[2], ready[2];
    // O_CLOEXEC keeps these pipe ends out of any program that a process later execs.
    if (::pipe2(go, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(go[0]);
        ::close(go[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(go[1]);  // else the child's own copy would keep its read from ending
        work();
        char c = 0;
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        ::_exit(::read(go[0], &c, 1) < 0 ? 1 : 0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    go_ = go[1];
    char c = 0;
    // If no ready byte arrives, the child died before finishing work; end() reaps it and running()
    // becomes false.
    if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) end();
    ::close(ready[0]);
}

void ForkedChild::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    end();
}

void ForkedChild::end() {
    if (go_ >= 0) ::close(go_);
    go_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int answerOfAForkedChild(const std::function<int()>& work, const std::function<void()>& meanwhile) {
    int answer[2], go[2];
    if (::pipe2(answer, O_CLOEXEC) != 0) return -2;
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(answer[0]);
        ::close(answer[1]);
        return -2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        char c = 0;
        if (::read(go[0], &c, 1) != 1) ::_exit(1);
        // The int is narrowed to one byte, so 300 would arrive as 44.
        const auto byte = static_cast<unsigned char>(work());
        ::_exit(::write(answer[1], &byte, 1) == 1 ? 0 : 1);
    }
    ::close(answer[1]);
    ::close(go[0]);
    if (pid > 0) meanwhile();
    const char c = 1;
    const bool started = pid > 0 && ::write(go[1], &c, 1) == 1;
    ::close(go[1]);
    int result = -1;
    pollfd ready{answer[0], POLLIN, 0};
    unsigned char byte = 0;
    // The 10 s poll limits how long a hanging child can block. result stays -1 on timeout, on EOF
    // or when the start failed.
    if (started && ::poll(&ready, 1, 10'000) == 1 && ::read(answer[0], &byte, 1) == 1) result = byte;
    ::close(answer[0]);
    if (pid > 0) {
        if (result < 0) ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return result;
}

}  // namespace kyrel::testing
