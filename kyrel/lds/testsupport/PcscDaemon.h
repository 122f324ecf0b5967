#pragma once
// PC/SC for the tests that read through pcscd and the vsmartcard virtual reader
// ("Virtual PCD"): start the daemon when none answers, find the virtual reader,
// and wait (bounded) for the reader's card state to change.
//
// The virtual reader listens on one fixed port and pcscd is one per machine, so
// these tests live in `*OverPcscTest.cpp` files, which build into test_pcsc and
// run one at a time (CTest resource lock "pcscd"). Two test runs on one machine
// (two checkouts, or a build's tests beside another's) would still meet on that
// port and daemon: a daemon is held under a lock file for the whole machine.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kyrel::testing {

/// The name of the virtual reader when pcscd knows it.
std::optional<std::string> virtualReader();

/// Waits (bounded) for the daemon to publish the virtual reader.
std::optional<std::string> waitForVirtualReader(std::chrono::milliseconds timeout);

/// Waits (bounded) until pcscd reports the reader empty: it notices a card leaving only
/// on its next poll of the reader, and a read started meanwhile would talk to nothing.
bool waitUntilReaderEmpty(const std::string& readerName, std::chrono::milliseconds timeout);

/// Starts pcscd in the foreground when no daemon answers, and waits (bounded) for its
/// "daemon ready" line and the virtual reader. Stops only the daemon it started.
class PcscDaemon {
  public:
    PcscDaemon() = default;
    PcscDaemon(const PcscDaemon&) = delete;
    PcscDaemon& operator=(const PcscDaemon&) = delete;
    ~PcscDaemon();

    /// Waits (bounded) until no other process on this machine holds a daemon, then starts one.
    /// Empty when the virtual reader is there; otherwise why not (the test then skips).
    std::string start();

  private:
    int lock_ = -1;
    pid_t pid_ = -1;
    std::thread drain_;
};

}  // namespace kyrel::testing
