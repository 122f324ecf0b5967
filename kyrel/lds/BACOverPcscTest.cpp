// BAC and a chunked read through PC/SC: pcscd with the vsmartcard virtual
// reader, and the simulated chip attached to that reader over its socket.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <PCSC/winscard.h>

#include "kyrel/chip/BACHandler.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/PassportReader.h"
#include "kyrel/chip/testsupport/SimulatedPassport.h"
#include "kyrel/platform/nfc/NFCTagReaderSession.h"
#include "kyrel/platform/nfc/PcscTransport.h"
#include "sandbox/chip/VpcdBridge.h"
#include "sandbox/chip/card/SampleDocument.h"

extern char** environ;

namespace kyrel::nfc {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> virtualReader() {
    for (const auto& name : platform::PcscTransport::readerNames())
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

// Starts pcscd in the foreground when no daemon answers, and waits (bounded)
// for its "daemon ready" line. Stops only the daemon it started.
class PcscDaemon {
  public:
    std::string start() {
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

    ~PcscDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (drain_.joinable()) drain_.join();
    }

  private:
    pid_t pid_ = -1;
    std::thread drain_;
};

struct Detection : platform::NFCTagReaderSessionDelegate {
    std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<platform::NFCTag> tag;
    std::optional<platform::NFCReaderError> ended;
    void tagReaderSessionDidDetect(platform::NFCTagReaderSession&,
                                   const std::vector<std::shared_ptr<platform::NFCTag>>& tags) override {
        std::lock_guard lock(mutex);
        if (!tag && !tags.empty()) tag = tags.front();
        cv.notify_all();
    }
    void tagReaderSessionDidInvalidateWithError(platform::NFCTagReaderSession&,
                                                const platform::NFCReaderError& error) override {
        std::lock_guard lock(mutex);
        ended = error;
        cv.notify_all();
    }
};

// A whole PassportReader read (PACE, chip authentication, every group, active
// authentication) of the full simulated passport through the virtual reader.
void readWholePassport(const std::string& readerName) {
    auto passport = kyrel::testing::SimulatedPassport::make();
    simchip::VpcdBridge bridge(passport.chip);
    ASSERT_TRUE(bridge.start(10s)) << "the virtual reader's port did not accept the card";
    auto reader = PassportReader::create(LogLevel::error, std::nullopt,
                                         std::make_shared<platform::PcscTagDriver>(readerName));
    std::promise<std::pair<std::shared_ptr<NFCPassportModel>, std::optional<ChipReaderError>>> outcome;
    reader->readPassport(passport.mrzKey, {}, true, false, false, nullptr,
                         [&](std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError> error) {
                             outcome.set_value({std::move(model), std::move(error)});
                         });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto [model, error] = future.get();
    ASSERT_FALSE(error) << error->value();
    EXPECT_EQ(model->PACEStatus, PassportAuthenticationStatus::success);
    EXPECT_EQ(model->chipAuthenticationStatus, PassportAuthenticationStatus::success);
    EXPECT_TRUE(model->activeAuthenticationPassed());
    EXPECT_TRUE(model->passportDataNotTampered());
    EXPECT_EQ(model->passportMRZ(), passport.document->mrz);
    bridge.stop();
}

TEST(BACOverPcsc, ReadsThroughPcscdAndTheVirtualReader) {
    PcscDaemon daemon;
    if (const std::string problem = daemon.start(); !problem.empty()) GTEST_SKIP() << problem;
    const std::string reader = *virtualReader();

    auto chip = std::make_shared<simchip::SimulatedChip>(simchip::sampleConfig());
    simchip::VpcdBridge bridge(chip);
    ASSERT_TRUE(bridge.start(20s)) << "the virtual reader's port did not accept the card";

    auto delegate = std::make_shared<Detection>();
    auto driver = std::make_shared<platform::PcscTagDriver>(reader);
    ASSERT_TRUE(driver->readingAvailable());
    auto session = platform::NFCTagReaderSession::create(driver, delegate);
    session->setAlertMessage("Hold your document near the reader");
    session->beginSession();
    std::shared_ptr<platform::NFCTag> tag;
    {
        std::unique_lock lock(delegate->mutex);
        ASSERT_TRUE(delegate->cv.wait_for(lock, 30s, [&] { return delegate->tag != nullptr; }))
            << "no card detected";
        tag = delegate->tag;
    }
    auto iso = tag->asISO7816();
    ASSERT_TRUE(iso);
    std::promise<std::optional<platform::NFCReaderError>> connected;
    session->connect(tag, [&](std::optional<platform::NFCReaderError> e) { connected.set_value(e); });
    auto connectFuture = connected.get_future();
    ASSERT_EQ(connectFuture.wait_for(30s), std::future_status::ready);
    ASSERT_FALSE(connectFuture.get());

    auto tagReader = std::make_shared<TagReader>(iso);
    BACHandler wrong(tagReader);
    try {
        wrong.performBACAndGetSessionKeys("L898902C<369080619406237");
        FAIL() << "a wrong key was accepted";
    } catch (const ChipReaderError& e) {
        EXPECT_EQ(e.errorCase(), ChipReaderError::Case::InvalidMRZKey);
    }

    tagReader->selectPassportApplication();
    BACHandler bac(tagReader);
    bac.performBACAndGetSessionKeys(simchip::kSampleMrzKey);
    const std::uint8_t com[] = {0x01, 0x1E}, dg2[] = {0x01, 0x02};
    EXPECT_EQ(tagReader->selectFileAndRead(com), simchip::sampleEfCom());
    EXPECT_EQ(tagReader->selectFileAndRead(dg2), simchip::sampleConfig().applicationFiles.at(0x0102));
    EXPECT_GE(chip->transcript().size(), 10u);

    // The card leaves the reader: a transport error, not a chip error.
    bridge.stop();
    EXPECT_THROW(tagReader->getChallenge(), platform::NFCReaderError);

    session->invalidate();
    std::unique_lock lock(delegate->mutex);
    ASSERT_TRUE(delegate->cv.wait_for(lock, 30s, [&] { return delegate->ended.has_value(); }));
    EXPECT_EQ(delegate->ended->code(), platform::NFCReaderError::readerSessionInvalidationErrorUserCanceled);
    lock.unlock();
    ASSERT_TRUE(waitUntilReaderEmpty(reader, 30s)) << "pcscd still reports the card that left";

    // The same daemon and reader serve the whole read (one process: pcscd and
    // the reader's port are not shared between parallel tests).
    readWholePassport(reader);
}

}  // namespace
}  // namespace kyrel::nfc
