/*
 * Tests the session, tag kinds and APDU encoding end to end. They use the in-process driver, a
 * recording delegate, and either the simulated chip or a card that answers every command with 90
 * 00. RecordingDelegate appends each callback as an event under its mutex and tracks whether all
 * of them came on one thread. Tests block on waitFor or on promises set in completions, never on
 * sleeps.
 */
#include "kyrel/platform/nfc/NFCTagReaderSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::platform {
namespace {

using namespace std::chrono_literals;

struct RecordingDelegate : NFCTagReaderSessionDelegate {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<std::shared_ptr<NFCTag>> tags;
    std::vector<NFCReaderError> ends;
    std::thread::id thread;
    bool oneThread = true;

    void note(std::string event) {
        std::lock_guard lock(mutex);
        // The first callback fixes the expected thread; any later callback on another thread
        // clears oneThread.
        if (thread == std::thread::id()) thread = std::this_thread::get_id();
        oneThread = oneThread && thread == std::this_thread::get_id();
        events.push_back(std::move(event));
        cv.notify_all();
    }
    void tagReaderSessionDidBecomeActive(NFCTagReaderSession&) override { note("active"); }
    void tagReaderSessionDidDetect(NFCTagReaderSession&,
                                   const std::vector<std::shared_ptr<NFCTag>>& detected) override {
        {
            std::lock_guard lock(mutex);
            tags = detected;
        }
        note("detect");
    }
    void tagReaderSessionDidInvalidateWithError(NFCTagReaderSession&, const NFCReaderError& error) override {
        {
            std::lock_guard lock(mutex);
            ends.push_back(error);
        }
        note("end");
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The wait is bounded, so a missing event fails the assertion after 30 s instead of
        // hanging the test.
        return cv.wait_for(lock, 30s, [&] { return events.size() >= count; });
    }
};

struct PlainCard : CardTransport {
    bool iso = true;
    void connect() override {}
    Bytes transmit(ByteView) override { return {0x90, 0x00}; }
    void disconnect() override {}
    // Tests set iso to false to get a non-ISO tag out of NFCTag::make.
    bool isISO7816() const override { return iso; }
    std::string name() const override { return "card"; }
};

std::shared_ptr<simchip::SimulatedChipTransport> simulatedCard() {
    return std::make_shared<simchip::SimulatedChipTransport>(
        std::make_shared<simchip::SimulatedChip>(simchip::sampleConfig()));
}

TEST(NFCTagReaderSession, DetectsConnectsExchangesAndEndsOnce) {
    auto driver = std::make_shared<InProcessTagDriver>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = NFCTagReaderSession::create(driver, delegate);
    auto card = simulatedCard();
    // Presented before polling starts, the card stays pending in the driver and is reported once
    // beginSession polls.
    driver->present({card});  // waits until the session polls
    session->setAlertMessage("Hold your document near the reader");
    session->beginSession();
    // Two events are expected: active, then detect. The order holds because both run on the
    // session's serial queue.
    ASSERT_TRUE(delegate->waitFor(2));
    EXPECT_EQ(delegate->events[0], "active");
    ASSERT_EQ(delegate->tags.size(), 1u);
    auto tag = delegate->tags[0]->asISO7816();
    ASSERT_TRUE(tag);

    // Before connecting, commands fail with a transport error.
    std::promise<std::optional<NFCReaderError>> early;
    // The tag is not connected yet, so exchange answers with code 104 without touching the card.
    tag->sendCommand(
        ISO7816APDU(0x00, 0x84, 0, 0, {}, 8),
        [&](Bytes, std::uint8_t, std::uint8_t, std::optional<NFCReaderError> e) { early.set_value(e); });
    auto earlyError = early.get_future().get();
    ASSERT_TRUE(earlyError);
    EXPECT_EQ(earlyError->code(), NFCReaderError::readerTransceiveErrorTagNotConnected);

    std::promise<std::optional<NFCReaderError>> connected;
    // connect must record the tag and set its flag before later commands can reach the chip.
    session->connect(delegate->tags[0], [&](std::optional<NFCReaderError> e) { connected.set_value(e); });
    EXPECT_FALSE(connected.get_future().get());

    std::promise<std::tuple<Bytes, std::uint8_t, std::uint8_t>> answered;
    // Asks for 8 bytes; the simulated chip must answer exactly 8 data bytes followed by 90 00.
    tag->sendCommand(ISO7816APDU(0x00, 0x84, 0, 0, {}, 8),
                     [&](Bytes data, std::uint8_t sw1, std::uint8_t sw2, std::optional<NFCReaderError> e) {
                         EXPECT_FALSE(e);
                         answered.set_value({std::move(data), sw1, sw2});
                     });
    auto [data, sw1, sw2] = answered.get_future().get();
    EXPECT_EQ(data.size(), 8u);
    EXPECT_EQ(sw1, 0x90);
    EXPECT_EQ(sw2, 0x00);

    session->setAlertMessage("Reading");
    // The first close sets the error text and ends the session; the second returns at once.
    // waitFor(3) together with a single entry in ends proves there is one end report.
    session->invalidate("Reading failed");
    session->invalidate();
    ASSERT_TRUE(delegate->waitFor(3));
    EXPECT_EQ(session->invalidationErrorMessage(), "Reading failed");
    EXPECT_EQ(session->alertMessages(),
              (std::vector<std::string>{"Hold your document near the reader", "Reading"}));
    // Ignored after the end, so the current text stays "Reading".
    session->setAlertMessage("ignored after the end");
    EXPECT_EQ(session->alertMessage(), "Reading");
    // end released the card through releaseCard, which cleared the connected flag.
    EXPECT_FALSE(tag->isConnected());
    {
        std::lock_guard lock(delegate->mutex);
        ASSERT_EQ(delegate->ends.size(), 1u);
        EXPECT_EQ(delegate->ends[0].code(), NFCReaderError::readerSessionInvalidationErrorUserCanceled);
        EXPECT_TRUE(delegate->oneThread);
    }
}

TEST(NFCTagReaderSession, TellsTagKindsApartAndReportsDriverFailures) {
    auto driver = std::make_shared<InProcessTagDriver>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = NFCTagReaderSession::create(driver, delegate);
    // Polling starts first here, so present delivers at once.
    session->beginSession();
    auto other = std::make_shared<PlainCard>();
    other->iso = false;
    // The first card reports non-ISO, so tags[0] is miFare and only tags[1] has an ISO 7816 view.
    driver->present({other, std::make_shared<PlainCard>()});
    ASSERT_TRUE(delegate->waitFor(2));
    ASSERT_EQ(delegate->tags.size(), 2u);
    EXPECT_EQ(delegate->tags[0]->kind(), NFCTag::Kind::miFare);
    EXPECT_FALSE(delegate->tags[0]->asISO7816());
    EXPECT_TRUE(delegate->tags[1]->asISO7816());

    // The error ends the session from the driver side; the end report carries the driver's code
    // 201, not 200.
    driver->fail(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorSessionTimeout));
    ASSERT_TRUE(delegate->waitFor(3));
    EXPECT_EQ(delegate->ends.at(0).code(), NFCReaderError::readerSessionInvalidationErrorSessionTimeout);
    EXPECT_EQ(delegate->ends.at(0).localizedDescription(), "Session timeout");
    std::promise<std::optional<NFCReaderError>> refused;
    // Connecting after the end is refused with code 103 on the delegate queue.
    session->connect(delegate->tags[1], [&](std::optional<NFCReaderError> e) { refused.set_value(e); });
    auto error = refused.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NFCReaderError::readerTransceiveErrorSessionInvalidated);
    EXPECT_FALSE(InProcessTagDriver(false).readingAvailable());
}

TEST(NFCTagReaderSession, ConnectionLossIsATransportError) {
    auto card = simulatedCard();
    card->connect();
    // The tag is used without a session, so the test sets the connected flag itself, as connect
    // would.
    auto tag = std::make_shared<NFCISO7816Tag>(card);
    tag->setConnected(true);
    card->dropConnectionAfter(0);
    std::promise<std::optional<NFCReaderError>> lost;
    tag->sendCommand(
        ISO7816APDU(0x00, 0x84, 0, 0, {}, 8),
        [&](Bytes, std::uint8_t, std::uint8_t, std::optional<NFCReaderError> e) { lost.set_value(e); });
    auto error = lost.get_future().get();
    ASSERT_TRUE(error);
    // A lost connection reaches the completion as an error, not as status words.
    EXPECT_EQ(error->localizedDescription(), "Tag connection lost");
}

TEST(ISO7816APDU, EncodingAndParsing) {
    auto hex = [](std::string_view h) { return *fromHex(h); };
    // kNoLe leaves the Le field out entirely.
    EXPECT_EQ(ISO7816APDU(0x00, 0xA4, 0x02, 0x0C, hex("011E"), ISO7816APDU::kNoLe).bytes(),
              hex("00A4020C02011E"));
    EXPECT_EQ(ISO7816APDU(0x00, 0x84, 0, 0, {}, 8).bytes(), hex("0084000008"));
    EXPECT_EQ(ISO7816APDU(0x00, 0x82, 0, 0, hex("01"), 256).bytes(), hex("00820000010100"));
    EXPECT_EQ(ISO7816APDU(0x00, 0xB0, 0, 0, {}, 300).bytes(), hex("00B0000000012C"));
    // The expected bytes fix the encodings for Le 256, 300 and 65536. With 300 data bytes, the
    // encoding is 7 leading bytes, the data and 2 trailing bytes, as checked below.
    EXPECT_EQ(ISO7816APDU(0x00, 0xB0, 0, 0, {}, 65536).bytes(), hex("00B00000000000"));
    Bytes longData(300, 1);
    Bytes encoded = ISO7816APDU(0x00, 0xD6, 0, 0, longData, 256).bytes();
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 7), hex("00D6000000012C"));
    EXPECT_EQ(encoded.size(), 7u + 300 + 2);

    auto parsed = ISO7816APDU::fromBytes(hex("00B00000000004"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->expectedResponseLength(), 4);
    // Parsing keeps the original bytes rather than encoding them again.
    EXPECT_EQ(parsed->bytes(), hex("00B00000000004"));  // sent as written
    EXPECT_EQ(
        ISO7816APDU::fromBytes(hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800"))->data().size(),
        0x15u);
    // A one-byte Le of zero parses as 256.
    EXPECT_EQ(ISO7816APDU::fromBytes(hex("00B0000000"))->expectedResponseLength(), 256);
    // Malformed byte strings must not parse; the stream output names the one that did.
    for (const char* bad : {"00B000", "00A4020C05011E", "00D600000000", "00D600000000020102FF"})
        EXPECT_FALSE(ISO7816APDU::fromBytes(hex(bad))) << bad;
    EXPECT_EQ(parsed->description().find("0102"), std::string::npos);
}

}  // namespace
}  // namespace kyrel::platform
