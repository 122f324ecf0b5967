// Whole chip reads through PassportReader on the simulated passport: the
// protocol statuses, the order of the files, active authentication, the sheet
// texts, and the errors of the fault table.

#include "kyrel/lds/PassportReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/testsupport/SimulatedPassport.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/lds/testsupport/PassportTestSupport.h"

namespace kyrel::nfc {
namespace {

using namespace std::chrono_literals;
using platform::InProcessTagDriver;
using platform::NFCReaderError;
using C = ChipReaderError::Case;
using Status = PassportAuthenticationStatus;
using kyrel::testing::SimulatedPassport;

// Waits for the completion and counts its calls.
struct Outcome {
    // Guards calls, model and error, because the completion runs on a thread of the reader (its
    // tag thread or the session's delegate queue) while the test thread waits on cv.
    std::mutex mutex;
    std::condition_variable cv;
    // Counts every call of the completion, so a test can check that a read completed exactly once;
    // model and error keep only the last call.
    int calls = 0;
    std::shared_ptr<NFCPassportModel> model;
    std::optional<ChipReaderError> error;

    // The lambda captures this, so the Outcome must outlive every read that can still complete;
    // the test of a reader that goes while waiting shares its Outcome through a shared_ptr for
    // that reason.
    PassportReader::Completion completion() {
        return [this](std::shared_ptr<NFCPassportModel> m, std::optional<ChipReaderError> e) {
            record(std::move(m), std::move(e));
        };
    }
    // Overwrites model and error under the lock and wakes every waiter; only the growing count
    // shows that a second call happened.
    void record(std::shared_ptr<NFCPassportModel> m, std::optional<ChipReaderError> e) {
        std::lock_guard lock(mutex);
        ++calls;
        model = std::move(m);
        error = std::move(e);
        cv.notify_all();
    }
    // True as soon as one call is recorded, including one that came before wait was entered (the
    // predicate is checked first); false after 60 seconds, which ASSERT_TRUE turns into a failure
    // instead of a hang.
    bool wait() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 60s, [this] { return calls > 0; });
    }
};

// Records every sheet message with the text it shows (the handler gives none).
struct Sheet {
    // Guards texts and kinds, which the handler appends to from the reader's threads while the
    // test thread reads them.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<NFCViewDisplayMessage::Kind> kinds;
    // An optional hook run on the reader's thread for each message before the lock is taken, so it
    // can change the simulated chip's faults in the middle of a read.
    std::function<void(const NFCViewDisplayMessage&)> onMessage;

    // Returns no text, so the reader keeps its built-in text; description() of the same message is
    // that text, which is what texts records, in arrival order.
    PassportReader::DisplayMessageHandler handler() {
        return [this](const NFCViewDisplayMessage& message) -> std::optional<std::string> {
            if (onMessage) onMessage(message);
            std::lock_guard lock(mutex);
            texts.push_back(message.description());
            kinds.push_back(message.kind());
            return std::nullopt;
        };
    }
    // Returns a copy taken under the lock, so the caller can inspect it while a read may still
    // append.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return texts;
    }
    bool contains(NFCViewDisplayMessage::Kind kind) {
        std::lock_guard lock(mutex);
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }
};

// A MIFARE-like card: not ISO 7816.
struct OtherCard : platform::CardTransport {
    void connect() override {}
    // Answers every command with the same two status bytes, so nothing the reader sends to this
    // card can succeed.
    Bytes transmit(ByteView) override { return {0x6D, 0x00}; }
    void disconnect() override {}
    // False here is what the NonIsoTag fault case expects to end the read with TagNotValid.
    bool isISO7816() const override { return false; }
    std::string name() const override { return "other card"; }
};

// Turns captured log lines into the names of the files read, in log order: a line ending in
// "Reading tag - DG1" gives "DG1"; lines without the marker are skipped.
std::vector<std::string> filesRead(const std::vector<std::string>& logLines) {
    std::vector<std::string> files;
    const std::string marker = "Reading tag - ";
    for (const auto& line : logLines)
        if (auto at = line.find(marker); at != std::string::npos)
            files.push_back(line.substr(at + marker.size()));
    return files;
}

class PassportReaderTest : public ::testing::Test {
  protected:
    // The sheet texts of errors and of a successful read come from the shared app configuration,
    // so it is reset before and after each test; no test sees another's configuration.
    void SetUp() override { AppConfigStore::shared().resetForTesting(); }
    void TearDown() override { AppConfigStore::shared().resetForTesting(); }

    // An in-process driver: tests call present() to detect tags and fail() to end the session with
    // a platform error.
    std::shared_ptr<InProcessTagDriver> driver = std::make_shared<InProcessTagDriver>();
    // Built without a master list; only the full read sets one, since it checks the signature of
    // EF.SOD.
    std::shared_ptr<PassportReader> reader = PassportReader::create(LogLevel::info, std::nullopt, driver);
    Outcome outcome;
    Sheet sheet;

    // Always passes skipSecureElements true, the fixture's sheet handler and its outcome; the tag
    // is presented afterwards, so the read is already waiting for it.
    void read(const std::string& mrzKey, std::vector<DataGroupId> tags = {}, bool skipCA = false,
              bool skipPACE = false) {
        reader->readPassport(mrzKey, std::move(tags), true, skipCA, skipPACE, sheet.handler(),
                             outcome.completion());
    }
};

// pace says whether the simulated chip offers PACE, skipPACE whether the caller asks to skip it;
// the two statuses are the model's expected results, e.g. a chip without PACE gives PACE failed
// and BAC success.
struct FullReadCase {
    const char* name;
    bool pace;
    bool skipPACE;
    Status paceStatus;
    Status bacStatus;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const FullReadCase& c, std::ostream* os) {
    *os << c.name;
}

class PassportReaderFullRead : public PassportReaderTest,
                               public ::testing::WithParamInterface<FullReadCase> {};

TEST_P(PassportReaderFullRead, ReadsAuthenticatesAndCompletesOnce) {
    const FullReadCase& c = GetParam();
    SimulatedPassport::Options options;
    options.pace = c.pace;
    auto passport = SimulatedPassport::make(options);
    // Writes the simulated document's trust anchors to a PEM file and points the master list at
    // it, so passive authentication can pass passportCorrectlySigned.
    nfc::testing::TempFile anchors(passport.document->trustAnchorsPem);
    reader->setMasterListURL(anchors.path());
    reader->setPassiveAuthenticationUsesOpenSSL(true);
    // Captures log lines for the file order and for the check that the MRZ key is never logged.
    kyrel::testing::LogCapture log;

    read(passport.mrzKey, {}, false, c.skipPACE);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());

    // The streamed value() is evaluated only when the assertion fails, that is only when an error
    // is present.
    ASSERT_FALSE(outcome.error) << outcome.error->value();
    ASSERT_TRUE(outcome.model);
    const NFCPassportModel& model = *outcome.model;
    EXPECT_EQ(model.PACEStatus, c.paceStatus);
    EXPECT_EQ(model.BACStatus, c.bacStatus);
    EXPECT_EQ(model.chipAuthenticationStatus, Status::success);
    // Chip authentication ran once, after DG14, and not again for any later file.
    EXPECT_EQ(passport.protocols->chipAuthentications(), 1);
    EXPECT_TRUE(model.activeAuthenticationPassed());
    EXPECT_TRUE(model.passportCorrectlySigned());
    EXPECT_TRUE(model.passportDataNotTampered());
    EXPECT_EQ(model.passportMRZ(), passport.document->mrz);
    // DG14 comes first because it is read ahead of the other groups, before EF.SOD.
    EXPECT_EQ(
        model.dataGroupsAvailable(),
        (std::vector<DataGroupId>{DataGroupId::DG14, DataGroupId::DG1, DataGroupId::DG2, DataGroupId::DG7,
                                  DataGroupId::DG11, DataGroupId::DG12, DataGroupId::DG15}));

    // COM, then DG14 and chip authentication, then EF.SOD, then EF.COM's order.
    EXPECT_EQ(filesRead(log.lines()),
              (std::vector<std::string>{"COM", "DG14", "SOD", "DG1", "DG2", "DG7", "DG11", "DG12", "DG15"}));
    // Each entry of the transcript is one exchange with the chip: its instruction byte, the
    // command and the response.
    const auto transcript = passport.chip->transcript();
    // Exactly one INTERNAL AUTHENTICATE: active authentication ran once.
    EXPECT_EQ(
        std::count_if(transcript.begin(), transcript.end(), [](const auto& e) { return e.ins == 0x88; }), 1);
    // Every file read in the fewest READ BINARY commands chunks of 160 allow.
    std::size_t minimum = 0;
    // EF.CardAccess is counted only when PACE is both offered and not skipped; e.g. a file that
    // needs two 160-byte chunks adds 2. Equality below means no file was read twice and no chunk
    // was split more than needed.
    for (const auto& [fileId, file] : passport.document->files)
        if (fileId != simchip::documentFile::kCardAccess || (c.pace && !c.skipPACE))
            minimum += SimulatedPassport::minimumReadBinaryCount(file, 160);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(transcript.begin(), transcript.end(),
                                                     [](const auto& e) { return e.ins == 0xB0; })),
              minimum);
    // Without PACE the eMRTD application is selected before BAC's GET CHALLENGE.
    if (!c.pace || c.skipPACE) {
        // The first GET CHALLENGE; the assertion that it is not the first exchange keeps challenge
        // - 1 valid.
        auto challenge =
            std::find_if(transcript.begin(), transcript.end(), [](const auto& e) { return e.ins == 0x84; });
        ASSERT_NE(challenge, transcript.begin());
        EXPECT_EQ((challenge - 1)->command, fromHex("00A4040C07A0000002471001").value());
    }

    // The first text is the request to present the passport, the last the success text, and the
    // one before it active authentication's text, which is empty by default.
    const auto texts = sheet.all();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts.front(), "Hold your iPhone near an NFC enabled passport.");
    EXPECT_EQ(texts.back(), "Başarılı şekilde okundu");
    EXPECT_EQ(texts[texts.size() - 2], "");  // active authentication
    // A two-of-five bar and an empty bar, both as built by handleProgress (45 percent gives two
    // cells).
    EXPECT_NE(std::find(texts.begin(), texts.end(), "🟢 🟢 ⚪️ ⚪️ ⚪️ "), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "⚪️ ⚪️ ⚪️ ⚪️ ⚪️ "), texts.end());

    // The platform's end-of-session report that follows does not complete again.
    EXPECT_FALSE(reader->isReading());
    // A second read on the same reader, with no sheet handler: the user-cancel report goes to it,
    // and the first completion's count must stay at 1.
    Outcome second;
    reader->readPassport(passport.mrzKey, {}, true, false, false, nullptr, second.completion());
    driver->fail(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorUserCanceled));
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.error->errorCase(), C::UserCanceled);
    EXPECT_EQ(outcome.calls, 1);
    // No log line of either read may contain the MRZ key.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(passport.mrzKey), std::string::npos) << line;
}

// Three protocol paths; the name generator makes each case's name part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Protocols, PassportReaderFullRead,
    ::testing::Values(FullReadCase{"PACE", true, false, Status::success, Status::notDone},
                      FullReadCase{"BACOnlyChip", false, false, Status::failed, Status::success},
                      FullReadCase{"SkipPACE", true, true, Status::notDone, Status::success}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking only for DG1 with skipCA true reads EF.COM and DG1: DG14 is not read, so chip
// authentication stays notDone.
TEST_F(PassportReaderTest, RequestedGroupsFilterTheReadAndSkipCALeavesDG14Alone) {
    auto passport = SimulatedPassport::make();
    kyrel::testing::LogCapture log;
    read(passport.mrzKey, {DataGroupId::DG1}, true);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->value();
    EXPECT_EQ(filesRead(log.lines()), (std::vector<std::string>{"COM", "DG1"}));
    EXPECT_EQ(outcome.model->chipAuthenticationStatus, Status::notDone);
    // No DG15 read: no INTERNAL AUTHENTICATE, no active-authentication message.
    const auto transcript = passport.chip->transcript();
    EXPECT_EQ(
        std::count_if(transcript.begin(), transcript.end(), [](const auto& e) { return e.ins == 0x88; }), 0);
    EXPECT_FALSE(sheet.contains(NFCViewDisplayMessage::Kind::activeAuthentication));
}

// Active authentication must send a new challenge on each read of the same chip.
TEST_F(PassportReaderTest, EachReadSendsAFreshActiveAuthenticationChallenge) {
    auto passport = SimulatedPassport::make();
    // The chip's INTERNAL AUTHENTICATE, recording the challenge each read sends.
    std::mutex mutex;
    std::vector<Bytes> challenges;
    auto document = passport.document;
    // Replaces the chip's INTERNAL AUTHENTICATE, still answering from the document (captured by
    // value) so the check passes, and records each challenge under the mutex, since the handler
    // runs on the reader's tag thread.
    passport.chip->setHandler(
        0x88, [&, document](simchip::SimulatedChip&, const simchip::CommandAPDU& command) {
            {
                std::lock_guard lock(mutex);
                challenges.push_back(command.data);
            }
            return simchip::ResponseAPDU{document->internalAuthenticate(command.data), simchip::sw::kSuccess};
        });
    // Each read waits for its completion before the next starts, since a read begun while another
    // runs fails at once.
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        Outcome done;
        reader->readPassport(passport.mrzKey, {DataGroupId::DG15}, true, true, false, nullptr,
                             done.completion());
        driver->present({passport.card()});
        ASSERT_TRUE(done.wait());
        ASSERT_FALSE(done.error) << done.error->value();
        EXPECT_TRUE(done.model->activeAuthenticationPassed());
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(challenges[0].size(), 8u);
    // A repeated challenge would let a recorded answer pass for a copied chip.
    EXPECT_NE(challenges[0], challenges[1]);
}

// The onMessage hook, run when DG1's progress message first shows, queues one "File not found"
// status for the chip's next command; the read must recover by running PACE again (two runs, no
// BAC) and still read DG1.
TEST_F(PassportReaderTest, RecoveryAfterAFailedFileKeepsPACE) {
    auto passport = SimulatedPassport::make();
    bool injected = false;
    // The chip refuses the SELECT of DG1 once ("File not found").
    sheet.onMessage = [&](const NFCViewDisplayMessage& m) {
        if (!injected && m.kind() == NFCViewDisplayMessage::Kind::readingDataGroupProgress &&
            m.dataGroup() == DataGroupId::DG1) {
            // The flag makes the fault happen once; the test reads it only after the completion,
            // once the reader thread is done with it.
            injected = true;
            passport.chip->faults().nextStatuses.push_back(0x6A82);
        }
    };
    read(passport.mrzKey);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->value();
    EXPECT_TRUE(injected);
    EXPECT_EQ(passport.protocols->paceRuns(), 2);
    EXPECT_EQ(passport.chip->bacRuns(), 0);
    EXPECT_EQ(outcome.model->BACStatus, Status::notDone);
    EXPECT_EQ(outcome.model->PACEStatus, Status::success);
    EXPECT_TRUE(outcome.model->getDataGroup(DataGroupId::DG1));
}

// The chip refuses extended-length commands and GET CHALLENGE, so only PACE can open it; the read
// must still reach EF.SOD's check and the image of DG2.
TEST_F(PassportReaderTest, APaceOnlyChipThatRefusesExtendedLengthsIsReadToTheEnd) {
    auto passport = SimulatedPassport::make();
    passport.chip->faults().refuseExtendedLength = true;
    passport.chip->faults().statusForIns[0x84] = 0x6D00;  // no GET CHALLENGE: BAC is not offered
    read(passport.mrzKey);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->value();
    EXPECT_EQ(outcome.model->PACEStatus, Status::success);
    EXPECT_EQ(outcome.model->chipAuthenticationStatus, Status::success);
    EXPECT_TRUE(outcome.model->passportDataNotTampered());
    EXPECT_TRUE(outcome.model->passportImage().has_value());
    // No exchange in the transcript may be answered with the 67 00 status.
    for (const auto& exchange : passport.chip->transcript())
        EXPECT_NE(exchange.response, (Bytes{0x67, 0x00}));
}

// With GENERAL AUTHENTICATE refused, PACE fails and BAC opens the chip: the log must give PACE's
// reason and then the fallback.
TEST_F(PassportReaderTest, AFailedPaceLogsWhyBeforeFallingBackToBac) {
    auto passport = SimulatedPassport::make();
    passport.chip->faults().statusForIns[0x86] = 0x6A80;  // GENERAL AUTHENTICATE refused
    kyrel::testing::LogCapture log;
    read(passport.mrzKey);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    ASSERT_FALSE(outcome.error) << outcome.error->value();
    EXPECT_EQ(outcome.model->PACEStatus, Status::failed);
    EXPECT_EQ(outcome.model->BACStatus, Status::success);
    EXPECT_TRUE(log.contains("PACE error - Incorrect parameters in the data field"));
    EXPECT_TRUE(log.contains("PACE Failed - falling back to BAC"));
    EXPECT_FALSE(log.contains(passport.mrzKey));
}

// PACE and BAC both fail: the host gets BAC's ResponseError, whose first status byte is the 0x6D
// that GET CHALLENGE was given.
TEST_F(PassportReaderTest, WhenBacFailsAfterPaceTheLogSaysWhyBothFailed) {
    auto passport = SimulatedPassport::make();
    passport.chip->faults().statusForIns[0x86] = 0x6A80;  // GENERAL AUTHENTICATE refused
    passport.chip->faults().statusForIns[0x84] = 0x6D00;  // no GET CHALLENGE: BAC fails too
    kyrel::testing::LogCapture log;
    read(passport.mrzKey);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    // The host gets BAC's error; the log line of BAC's error carries PACE's reason too.
    EXPECT_EQ(outcome.error->errorCase(), ChipReaderError::Case::ResponseError);
    EXPECT_EQ(outcome.error->sw1(), 0x6D);
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("BAC error - " + outcome.error->value()) != std::string::npos &&
               line.find("PACE error - Incorrect parameters in the data field") != std::string::npos;
    })) << log.text();
    EXPECT_FALSE(log.contains(passport.mrzKey));
}

// The card of the simulated passport, noting whether it was released before the read
// completed: a host may exit as soon as its completion returns.
struct ReleasedCard : simchip::SimulatedChipTransport {
    using SimulatedChipTransport::SimulatedChipTransport;
    // Atomic because disconnect() runs on the reader's thread while the completion, on another,
    // reads it.
    std::atomic<bool> released{false};
    void disconnect() override {
        SimulatedChipTransport::disconnect();
        released = true;
    }
};

// For a failed read (a key that differs from the chip's) and a successful one, the card must
// already be disconnected when the completion runs.
TEST_F(PassportReaderTest, TheCardIsReleasedBeforeTheCompletion) {
    for (bool wrongKey : {true, false}) {
        SCOPED_TRACE(wrongKey ? "failed read" : "successful read");
        auto passport = SimulatedPassport::make();
        auto card = std::make_shared<ReleasedCard>(passport.chip);
        std::promise<bool> releasedAtCompletion;
        reader->readPassport(
            wrongKey ? "L898902C<369080619406237" : passport.mrzKey, {DataGroupId::DG1}, true, true, false,
            nullptr, [&](std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError> error) {
                EXPECT_EQ(error.has_value(), wrongKey);
                EXPECT_EQ(model != nullptr, !wrongKey);
                // The promise can be set once; a second completion call would throw, so this also
                // checks that the read completed only once.
                releasedAtCompletion.set_value(card->released.load());
            });
        driver->present({card});
        auto future = releasedAtCompletion.get_future();
        ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(future.get());
    }
}

// EF.COM's bytes are replaced by DG1's, so the first tag read is not EF.COM's; the error names the
// expected and the actual tag, and the sheet ends on the generic text.
TEST_F(PassportReaderTest, AnEfComThatIsNotEfComIsAnError) {
    auto passport = SimulatedPassport::make();
    auto config = simchip::chipConfig(*passport.document);
    config.applicationFiles[simchip::documentFile::kCom] = passport.document->dataGroup(1);
    auto chip = std::make_shared<simchip::SimulatedChip>(config);
    read(passport.mrzKey);
    driver->present({std::make_shared<simchip::SimulatedChipTransport>(chip)});
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->value(), "InvalidResponse in COM. Expected: 60 Actual: 61");
    EXPECT_EQ(sheet.all().back(), "Birşeyler ters gitti");
}

// The second read fails before the first has seen a tag; the first then completes normally, and
// the second completion is not called again.
TEST_F(PassportReaderTest, SecondReadWhileOneIsRunningFailsAtOnce) {
    auto passport = SimulatedPassport::make();
    read(passport.mrzKey);
    Outcome second;
    reader->readPassport(passport.mrzKey, {}, true, false, false, nullptr, second.completion());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.error->errorCase(), C::InvalidDataPassed);
    EXPECT_EQ(outcome.calls, 0);
    driver->present({passport.card()});
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(PassportReaderTest, AReaderGoneWhileWaitingForATagStillCompletes) {
    // A task on the session's delegate queue may hold the last reference to the
    // reader, which then goes, and completes the read, on that thread after reset()
    // has returned. So the outcome is shared with the completion and the read has
    // no sheet handler: nothing that thread reaches dies with the fixture.
    auto done = std::make_shared<Outcome>();
    reader->readPassport("L898902C<369080619406236", {}, true, false, false, nullptr,
                         [done](std::shared_ptr<NFCPassportModel> m, std::optional<ChipReaderError> e) {
                             done->record(std::move(m), std::move(e));
                         });
    reader.reset();
    ASSERT_TRUE(done->wait());
    // done's fields are written on another thread, so they are read under its mutex.
    std::lock_guard lock(done->mutex);
    EXPECT_EQ(done->calls, 1);
    ASSERT_TRUE(done->error);
    EXPECT_EQ(done->error->errorCase(), C::UnexpectedError);
}

// A driver built with false stands for a platform that cannot read tags: readPassport completes on
// the caller's thread before it returns, so no wait is needed, and no sheet text is ever shown.
TEST_F(PassportReaderTest, NoTagReadingOnTheDeviceFailsWithoutASheet) {
    auto unavailable = std::make_shared<InProcessTagDriver>(false);
    auto noNfc = PassportReader::create(LogLevel::error, std::nullopt, unavailable);
    noNfc->readPassport("key", {}, true, false, false, sheet.handler(), outcome.completion());
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.error->errorCase(), C::NFCNotSupported);
    EXPECT_TRUE(sheet.all().empty());
}

// The fault table: what the caller receives and the last sheet text.
struct FaultCase {
    const char* name;
    // Runs after the read has started: presents a tag or ends the session with a platform error.
    std::function<void(PassportReaderTest&, SimulatedPassport&, InProcessTagDriver&)> act;
    C expected;
    std::string errorText;                 // value() of the error
    // None means the platform ended the session, so only the opening prompt is shown.
    std::optional<std::string> sheetText;  // the error text on the sheet (none: the platform's)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PassportReaderFaults : public PassportReaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PassportReaderFaults, GiveTheirErrorAndSheetText) {
    const FaultCase& c = GetParam();
    SimulatedPassport::Options options;
    options.pace = false;  // BAC only: the recoveries are BAC runs
    auto passport = SimulatedPassport::make(options);
    read(passport.mrzKey);
    c.act(*this, passport, *driver);
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    // A failed read passes no model.
    EXPECT_FALSE(outcome.model);
    EXPECT_EQ(outcome.error->errorCase(), c.expected) << outcome.error->value();
    EXPECT_EQ(outcome.error->value(), c.errorText);
    const auto texts = sheet.all();
    if (c.sheetText) {
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), *c.sheetText);
    } else {
        // When the platform ends the session, the reader adds no error text: the prompt is the
        // only text.
        EXPECT_EQ(texts, std::vector<std::string>{"Hold your iPhone near an NFC enabled passport."});
    }
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(reader->isReading());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassportReaderFaults,
    ::testing::Values(
        FaultCase{"UserCancel",
                  [](auto&, auto&, InProcessTagDriver& d) {
                      // The user's cancel is reported as UserCanceled.
                      d.fail(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorUserCanceled));
                  },
                  C::UserCanceled, "UserCanceled", std::nullopt},
        FaultCase{"TimeOut",
                  [](auto&, auto&, InProcessTagDriver& d) {
                      // A session timeout is reported only as UnexpectedError.
                      d.fail(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorSessionTimeout));
                  },
                  C::UnexpectedError, "UnexpectedError", std::nullopt},
        FaultCase{"TwoTags",
                  [](auto&, SimulatedPassport& p, InProcessTagDriver& d) {
                      // Two tags in one detection end the read with MoreThanOneTagFound.
                      d.present({p.card(), p.card()});
                  },
                  C::MoreThanOneTagFound, "MoreThanOneTagFound", "Birden fazla kart okutulamaz"},
        FaultCase{"NonIsoTag",
                  [](auto&, auto&, InProcessTagDriver& d) { d.present({std::make_shared<OtherCard>()}); },
                  C::TagNotValid, "TagNotValid", "Geçersiz kart"},
        FaultCase{"TransportErrorMidRead",
                  [](auto&, SimulatedPassport& p, InProcessTagDriver& d) {
                      auto card = p.card();
                      card->dropConnectionAfter(6);  // EF.COM is selected, its first READ BINARY fails
                      d.present({card});
                  },
                  C::Unknown, "Unknown error: Tag connection lost", "Bağlantı hatası"},
        FaultCase{"SecurityStatusTwiceAfterTwoBACRuns",
                  [](auto&, SimulatedPassport& p, InProcessTagDriver& d) {
                      // Every READ BINARY is denied: the recoveries run BAC twice more (three BAC
                      // runs in all, as the test below counts) before the error is passed on.
                      p.chip->faults().statusForIns[0xB0] = 0x6982;
                      d.present({p.card()});
                  },
                  C::ResponseError, "Security status not satisfied", "Hata oluştu"},
        FaultCase{"ClassNotSupportedEndsAtOnce",
                  [](auto&, SimulatedPassport& p, InProcessTagDriver& d) {
                      // "Class not supported" ends the read at once, without a recovery.
                      p.chip->faults().statusForIns[0xB0] = 0x6E00;
                      d.present({p.card()});
                  },
                  C::ResponseError, "Class not supported", "Hata oluştu"},
        FaultCase{"WrongKey",
                  [](auto&, SimulatedPassport& p, InProcessTagDriver& d) {
                      // EXTERNAL AUTHENTICATE is answered 63 00, which the reader reports as a
                      // wrong MRZ key.
                      p.chip->faults().statusForIns[0x82] = 0x6300;
                      d.present({p.card()});
                  },
                  C::InvalidMRZKey, "InvalidMRZKey", "Mrz değeri hatalı"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassportReaderTest, StatusWordRecoveriesCountBACRuns) {
    // "Security status not satisfied" on every READ BINARY: BAC at the start,
    // then one BAC after each of EF.COM's two attempts.
    SimulatedPassport::Options options;
    options.pace = false;
    auto denied = SimulatedPassport::make(options);
    denied.chip->faults().statusForIns[0xB0] = 0x6982;
    read(denied.mrzKey);
    driver->present({denied.card()});
    ASSERT_TRUE(outcome.wait());
    // One BAC to open the chip plus one after each of EF.COM's two denied attempts: 1 + 2 = 3.
    EXPECT_EQ(denied.chip->bacRuns(), 3);

    // "Class not supported" ends the read without recovery.
    auto classless = SimulatedPassport::make(options);
    classless.chip->faults().statusForIns[0xB0] = 0x6E00;
    Outcome second;
    // The same reader is reused once the first read has completed.
    reader->readPassport(classless.mrzKey, {}, true, false, false, nullptr, second.completion());
    driver->present({classless.card()});
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(classless.chip->bacRuns(), 1);
}

TEST(NFCViewDisplayMessage, ProgressBarHasFiveCells) {
    // Filled cells are the percent divided by 20, kept within 0 to 5: 19 gives 0, 45 gives 2, 99
    // gives 4, 140 gives 5 and -40 gives 0.
    const std::pair<int, const char*> cases[] = {
        {0, "⚪️ ⚪️ ⚪️ ⚪️ ⚪️ "}, {19, "⚪️ ⚪️ ⚪️ ⚪️ ⚪️ "},
        {20, "🟢 ⚪️ ⚪️ ⚪️ ⚪️ "},  {45, "🟢 🟢 ⚪️ ⚪️ ⚪️ "},
        {99, "🟢 🟢 🟢 🟢 ⚪️ "},        {100, "🟢 🟢 🟢 🟢 🟢 "},
        {140, "🟢 🟢 🟢 🟢 🟢 "},         {-40, "⚪️ ⚪️ ⚪️ ⚪️ ⚪️ "}};
    for (const auto& [percent, bar] : cases)
        EXPECT_EQ(NFCViewDisplayMessage::handleProgress(percent), bar) << percent;
    // The progress text does not depend on the data group: DG1 and DG2 at 40 percent read the
    // same.
    EXPECT_EQ(NFCViewDisplayMessage::readingDataGroupProgress(DataGroupId::DG1, 40).description(),
              NFCViewDisplayMessage::readingDataGroupProgress(DataGroupId::DG2, 40).description());
    // A provider replaces the filled and empty icons: at 60 percent that is three "X" cells and
    // two "o" cells; nullptr restores the defaults.
    NFCViewDisplayMessage::setProgressIconProvider([] {
        return std::pair<std::string, std::string>{"X", "o"};
    });
    EXPECT_EQ(NFCViewDisplayMessage::authenticatingWithPassport(60).description(), "X X X o o ");
    NFCViewDisplayMessage::setProgressIconProvider(nullptr);
}

// Sheet texts of errors are chosen by the error's case from the app configuration, with defaults
// when nothing is configured.
TEST(NFCViewDisplayMessage, TextsComeFromTheConfigurationByErrorCase) {
    AppConfigStore::shared().resetForTesting();
    using M = NFCViewDisplayMessage;
    EXPECT_EQ(M::error(ChipReaderError::ResponseError("File not found", 0x6A, 0x82)).description(),
              "Hata oluştu");
    // A user cancel shows the generic text.
    EXPECT_EQ(M::error(ChipReaderError(C::UserCanceled)).description(), "Birşeyler ters gitti");
    EXPECT_EQ(M::error(ChipReaderError(C::ConnectionError)).description(), "Bağlantı hatası");
    EXPECT_EQ(M::successfulRead().description(), "Başarılı şekilde okundu");
    EXPECT_EQ(M::activeAuthentication().description(), "");

    // A translated error text changes nothing: the case decides.
    setErrorLocalizer([](const std::string&) { return std::string("übersetzt"); });
    EXPECT_EQ(M::error(ChipReaderError(C::InvalidMRZKey)).description(), "Mrz değeri hatalı");
    setErrorLocalizer(nullptr);

    // A configured empty string is shown as it is, a configured text replaces the default, and a
    // text that is reset falls back to the default.
    AppConfigModel config;
    config.generalconfigs.emplace();
    config.generalconfigs->nfcConnectionError = "";
    config.generalconfigs->nfcResponseError = "Yanıt hatası";
    config.generalconfigs->nfcSomethingGoesWrongText.reset();
    AppConfigStore::shared().setAppConfiguration(config);
    EXPECT_EQ(M::error(ChipReaderError(C::ConnectionError)).description(), "");
    EXPECT_EQ(M::error(ChipReaderError::ResponseError("x", 0x69, 0x82)).description(), "Yanıt hatası");
    EXPECT_EQ(M::error(ChipReaderError::Unknown("x")).description(), "Birşeyler ters gitti");
    // The prompt to present the passport is not taken from these configured error texts.
    EXPECT_EQ(M::requestPresentPassport().description(), "Hold your iPhone near an NFC enabled passport.");
    AppConfigStore::shared().resetForTesting();
}

}  // namespace
}  // namespace kyrel::nfc
