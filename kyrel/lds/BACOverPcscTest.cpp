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
#include "kyrel/chip/testsupport/SimulatedPassport.h"
#include "kyrel/lds/PassportReader.h"
#include "kyrel/lds/testsupport/PcscDaemon.h"
#include "kyrel/platform/nfc/NFCTagReaderSession.h"
#include "kyrel/platform/nfc/PcscTransport.h"
#include "sandbox/chip/VpcdBridge.h"
#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::nfc {
namespace {

using namespace std::chrono_literals;
using kyrel::testing::PcscDaemon;
using kyrel::testing::virtualReader;
using kyrel::testing::waitUntilReaderEmpty;

// Session delegate that records, under its mutex, the first tag detected and the error that ends
// the session, waking the test thread through cv. Tags from later detections are ignored.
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
    // A fresh simulated passport, attached to the same virtual reader that the first part of the
    // test used.
    auto passport = kyrel::testing::SimulatedPassport::make();
    simchip::VpcdBridge bridge(passport.chip);
    ASSERT_TRUE(bridge.start(10s)) << "the virtual reader's port did not accept the card";
    auto reader = PassportReader::create(LogLevel::error, std::nullopt,
                                         std::make_shared<platform::PcscTagDriver>(readerName));
    // The completion callback fills the promise. Waiting on its future with a limit makes a hung
    // read fail the test instead of blocking it.
    std::promise<std::pair<std::shared_ptr<NFCPassportModel>, std::optional<ChipReaderError>>> outcome;
    reader->readPassport(passport.mrzKey, {}, true, false, false, nullptr,
                         [&](std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError> error) {
                             outcome.set_value({std::move(model), std::move(error)});
                         });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
    auto [model, error] = future.get();
    // The streamed error->value() is evaluated only when the assertion fails, that is when error
    // holds a value.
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
    // Without a running pcscd and virtual reader, the test is skipped with the reason start()
    // gave.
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
        // The predicate guards against spurious wakeups and against a tag that arrived before the
        // wait began. The 30-second limit turns a missing card into a failure.
        ASSERT_TRUE(delegate->cv.wait_for(lock, 30s, [&] { return delegate->tag != nullptr; }))
            << "no card detected";
        tag = delegate->tag;
    }
    auto iso = tag->asISO7816();
    ASSERT_TRUE(iso);
    std::promise<std::optional<platform::NFCReaderError>> connected;
    // The connect result arrives through a callback, so a promise turns it into a value the test
    // can wait on.
    session->connect(tag, [&](std::optional<platform::NFCReaderError> e) { connected.set_value(e); });
    auto connectFuture = connected.get_future();
    ASSERT_EQ(connectFuture.wait_for(30s), std::future_status::ready);
    ASSERT_FALSE(connectFuture.get());

    auto tagReader = std::make_shared<TagReader>(iso);
    BACHandler wrong(tagReader);
    try {
        // BAC with a key that is not the card's must throw InvalidMRZKey and must not be taken as
        // a transport failure.
        wrong.performBACAndGetSessionKeys("L898902C<369080619406237");
        FAIL() << "a wrong key was accepted";
    } catch (const ChipReaderError& e) {
        EXPECT_EQ(e.errorCase(), ChipReaderError::Case::InvalidMRZKey);
    }

    // After the failed attempt the passport application is selected anew and BAC runs with the
    // sample key. The reads that follow go through the session it established.
    tagReader->selectPassportApplication();
    BACHandler bac(tagReader);
    bac.performBACAndGetSessionKeys(simchip::kSampleMrzKey);
    // EF.COM (011E) and DG2 (0102) are read back and compared with the bytes the simulated chip
    // was configured with.
    const std::uint8_t com[] = {0x01, 0x1E}, dg2[] = {0x01, 0x02};
    EXPECT_EQ(tagReader->selectFileAndRead(com), simchip::sampleEfCom());
    EXPECT_EQ(tagReader->selectFileAndRead(dg2), simchip::sampleConfig().applicationFiles.at(0x0102));
    EXPECT_GE(chip->transcript().size(), 10u);

    // The card leaves the reader: a transport error, not a chip error.
    bridge.stop();
    // Once the bridge stops, the next command fails as an NFCReaderError from the transport.
    EXPECT_THROW(tagReader->getChallenge(), platform::NFCReaderError);

    session->invalidate();
    std::unique_lock lock(delegate->mutex);
    ASSERT_TRUE(delegate->cv.wait_for(lock, 30s, [&] { return delegate->ended.has_value(); }));
    // Invalidating the session from the test reaches the delegate as a user-cancelled error.
    EXPECT_EQ(delegate->ended->code(), platform::NFCReaderError::readerSessionInvalidationErrorUserCanceled);
    // The lock is released before waiting on pcscd, so the delegate's mutex is not held
    // needlessly.
    lock.unlock();
    // The reader must report no card before readWholePassport attaches a new one to it.
    ASSERT_TRUE(waitUntilReaderEmpty(reader, 30s)) << "pcscd still reports the card that left";

    // The same daemon and reader serve the whole read (one process: pcscd and
    // the reader's port are not shared between parallel tests).
    readWholePassport(reader);
}

}  // namespace
}  // namespace kyrel::nfc
