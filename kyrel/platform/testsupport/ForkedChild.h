#pragma once
// Tests only: a child made by fork() that does not exec, as a host's helper process may be. It
// does its work (keep it to a few system calls: the child of a process with threads may call
// little safely) and then waits, until the test kills it, as a crash would end it, or lets it go.

#include <sys/types.h>

#include <functional>

namespace kyrel::testing {

class ForkedChild {
  public:
    /// Forks; returns once the child did `work` and waits. running() is false when it failed.
    explicit ForkedChild(const std::function<void()>& work = [] {});
    /// Lets the child go and waits for it.
    ~ForkedChild() { end(); }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool running() const { return pid_ > 0; }
    /// Ends the child with SIGKILL, as a crash would, and waits for it.
    void kill();
    /// Lets the child leave (_exit) and waits for it.
    void end();

  private:
    pid_t pid_ = -1;
    int go_ = -1;  // the child leaves when this closes
};

/// Forks; the child waits while the parent runs `meanwhile`, then runs `work` and sends its answer
/// (0 to 255) back, and leaves. The answer, or -1 when none came within 10 s (a child that hangs;
/// it is killed) or the child died first; -2 when it could not be started.
int answerOfAForkedChild(
    const std::function<int()>& work, const std::function<void()>& meanwhile = [] {});

}  // namespace kyrel::testing
