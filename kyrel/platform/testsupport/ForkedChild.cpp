#include "kyrel/platform/testsupport/ForkedChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kyrel::testing {

ForkedChild::ForkedChild(const std::function<void()>& work) {
    int go[2], ready[2];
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

}  // namespace kyrel::testing
