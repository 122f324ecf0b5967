/*
 * Unit tests for TagReader that check the exact command APDUs it builds, how it chains and unwraps
 * GENERAL AUTHENTICATE answers, how it reads a file in chunks guided by the file's BER header, and
 * how status words and transport errors reach the caller. Most tests build a Fixture whose
 * scripted card records every command and answers from a queue or from a fallback function. The
 * large-file test instead drives a simulated chip, in plain mode or after BAC, and counts READ
 * BINARY instructions in the chip's transcript. Errors are collected with caught so that the
 * ChipReaderError case, text and status bytes can be compared.
 */
#include "kyrel/chip/TagReader.h"

#include <gtest/gtest.h>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/BACHandler.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/testsupport/ScriptedCardTransport.h"
#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::nfc {
namespace {

using C = ChipReaderError::Case;
// Test literals are always valid hex, so the optional from fromHex is dereferenced without a
// check.
Bytes hex(std::string_view h) {
    return *fromHex(h);
}

// Members are initialised in declaration order, and that order is needed here: tag is built from
// card and reader from tag, so moving a field up would pass a still-empty pointer. The tag is
// marked connected so that commands reach the scripted card.
struct Fixture {
    std::shared_ptr<testing::ScriptedCardTransport> card = std::make_shared<testing::ScriptedCardTransport>();
    std::shared_ptr<platform::NFCISO7816Tag> tag;
    TagReader reader;
    Fixture() : tag(std::make_shared<platform::NFCISO7816Tag>(card)), reader(tag) { tag->setConnected(true); }
};

// Runs f and returns the ChipReaderError it throws. When nothing is thrown it records a test
// failure and returns UnexpectedError, so the caller's comparison fails as well. Exceptions of
// other types are not caught.
template <typename F>
ChipReaderError caught(F&& f) {
    try {
        f();
    } catch (const ChipReaderError& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return ChipReaderError(C::UnexpectedError);
}

TEST(TagReader, CommandBytes) {
    Fixture f;
    // Every command is answered with a bare 9000, so only the recorded command bytes matter.
    f.card->fallback = [](ByteView) { return hex("9000"); };
    f.reader.selectPassportApplication();
    f.reader.selectFile(hex("011E"));
    f.reader.getChallenge();
    f.reader.doMutualAuthentication(Bytes(40, 0xAA));
    f.reader.doInternalAuthentication(hex("0102030405060708"));
    f.reader.sendMSEKAT(hex("9103010203"), hex("840101"));
    f.reader.sendMSESetATIntAuth("0.4.0.127.0.7.2.2.3.2.4", std::nullopt);
    // A key reference of nullopt and a key reference of 0 both leave out the 84 object, which is
    // why c[7] equals c[6].
    f.reader.sendMSESetATIntAuth("0.4.0.127.0.7.2.2.3.2.4", 0);
    f.reader.sendMSESetATIntAuth("0.4.0.127.0.7.2.2.3.2.4", 1);
    f.reader.sendMSESetATIntAuth("0.4.0.127.0.7.2.2.3.2.4", 256);
    f.reader.sendMSESetATMutualAuth("0.4.0.127.0.7.2.2.4.2.2", 1);
    const auto c = f.card->commands();
    ASSERT_EQ(c.size(), 11u);
    // Each expected command is CLA INS P1 P2, then Lc and data when there is data, then Le when an
    // answer is expected: c[1] has no Le, and c[2] has only an Le of 8.
    EXPECT_EQ(c[0], hex("00A4040C07A0000002471001"));
    EXPECT_EQ(c[1], hex("00A4020C02011E"));
    EXPECT_EQ(c[2], hex("0084000008"));
    // 40 data bytes give Lc 0x28, followed by the data and an Le of 00.
    Bytes mutual = hex("0082000028");
    mutual.insert(mutual.end(), 40, 0xAA);
    mutual.push_back(0x00);
    EXPECT_EQ(c[3], mutual);
    EXPECT_EQ(c[4], hex("00880000080102030405060708"
                        "00"));
    EXPECT_EQ(c[5], hex("002241A6089103010203840101"
                        "00"));
    // The dotted OID becomes tag 80 with 10 content bytes (0x0A), so Lc 0x0C counts the 2 header
    // bytes plus 10; the final 00 is Le.
    EXPECT_EQ(c[6], hex("002241A40C800A04007F0007020203020400"));
    EXPECT_EQ(c[7], c[6]);
    // Key reference 1 adds 84 01 01 (Lc 0x0F = 12 + 3); 256 needs two bytes, 84 02 01 00, which
    // gives Lc 0x10.
    EXPECT_EQ(c[8], hex("002241A40F800A04007F0007020203020484010100"));
    EXPECT_EQ(c[9], hex("002241A410800A04007F000702020302048402010000"));
    // The mutual variant uses P1 C1 and tag 83 for the key reference and carries no Le: the
    // closing 01 is the reference value, not a length.
    EXPECT_EQ(c[10], hex("0022C1A40F800A04007F000702020402028301"
                         "01"));
    // An OID that cannot be parsed throws InvalidDataPassed before any command is sent, so the
    // count stays at 11.
    EXPECT_EQ(caught([&] { f.reader.sendMSESetATMutualAuth("not an oid", 1); }).errorCase(),
              C::InvalidDataPassed);
    EXPECT_EQ(f.card->commands().size(), 11u);
}

TEST(TagReader, GeneralAuthenticateChainsAndUnwraps) {
    Fixture f;
    f.card->queue(hex("9000"));  // an intermediate answer of a chain carries no data
    f.card->queue(
        hex("7C03810101"
            "9000"));
    f.card->queue(hex("8001AA9000"));  // not a 7C object
    // 130 bytes wrapped in 7C need the 81 length form, so 3 header bytes plus 130 give 133 = Lc
    // 0x85. last=false sets the chaining bit (CLA 10), and an answer without data gives empty data
    // rather than an error.
    EXPECT_TRUE(f.reader.sendGeneralAuthenticate(Bytes(130, 0x11), 256, false).data.empty());
    // The 7C 03 envelope of the answer is removed, leaving 81 01 01; the empty request is still
    // sent wrapped as 7C 00.
    EXPECT_EQ(f.reader.sendGeneralAuthenticate(Bytes{}, 256, true).data, hex("810101"));
    // The third queued answer fails the unwrap, so the call throws InvalidASN1Value.
    EXPECT_EQ(caught([&] { f.reader.sendGeneralAuthenticate(Bytes{}, 256, true); }).errorCase(),
              C::InvalidASN1Value);
    const auto c = f.card->commands();
    EXPECT_EQ(Bytes(c[0].begin(), c[0].begin() + 5), hex("1086000085"));
    EXPECT_EQ(Bytes(c[0].begin() + 5, c[0].begin() + 8), hex("7C8182"));
    EXPECT_EQ(c[0].back(), 0x00);
    EXPECT_EQ(c[1], hex("0086000002"
                        "7C00"
                        "00"));
}

TEST(TagReader, ReadsEfComInOneChunk) {
    Fixture f;
    // 22 bytes: the 2-byte header 60 14 declares 20 value bytes.
    const Bytes com = hex("60145F0104303130365F36063034303030305C026175");
    f.card->queue(hex("9000"));
    f.card->queue(
        hex("60145F01"
            "9000"));
    Bytes rest(com.begin() + 2, com.end());
    rest.insert(rest.end(), {0x90, 0x00});
    f.card->queue(rest);
    EXPECT_EQ(f.reader.selectFileAndRead(hex("011E")), com);
    const auto c = f.card->commands();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1], hex("00B0000004"));  // short Le: a card need not take extended lengths
    // The first READ BINARY takes 4 bytes to learn the header. The next one starts at offset 2,
    // just after the tag and length, and asks for all 20 value bytes, rereading 5F 01, so the file
    // arrives in one chunk.
    EXPECT_EQ(c[2], hex("00B0000214"));
}

TEST(TagReader, ChunksProgressAndChunkSizes) {
    // A file 75 82 01 00 with 256 value bytes.
    Bytes file = hex("75820100");
    for (int i = 0; i < 256; ++i) file.push_back(static_cast<std::uint8_t>(i));
    // Plays a card holding file. SELECT (INS A4) succeeds, and READ BINARY takes its offset from
    // P1 P2 and its Le from the last byte, where a short Le of 00 means 256. The answer is capped
    // at the bytes left after the offset.
    auto serve = [file](ByteView command) {
        if (command[1] == 0xA4) return hex("9000");
        const std::size_t offset = (static_cast<std::size_t>(command[2]) << 8) | command[3];
        std::size_t le = command.size() == 7 ? command[6] : (command[4] == 0 ? 256 : command[4]);
        le = std::min(le, file.size() - offset);
        Bytes out(file.begin() + static_cast<std::ptrdiff_t>(offset),
                  file.begin() + static_cast<std::ptrdiff_t>(offset + le));
        out.insert(out.end(), {0x90, 0x00});
        return out;
    };
    {
        Fixture f;
        f.card->fallback = serve;
        std::vector<int> progress;
        f.reader.progress = [&](int p) { progress.push_back(p); };
        EXPECT_EQ(f.reader.selectFileAndRead(hex("0102")), file);
        const auto c = f.card->commands();
        ASSERT_EQ(c.size(), 4u);
        // Default chunks are 160 bytes (0xA0): offset 4 takes 160, and offset 164 (0xA4) asks only
        // for the 96 bytes left, because 164 + 96 = 260.
        EXPECT_EQ(c[2], hex("00B00004A0"));
        EXPECT_EQ(c[3], hex("00B000A460"));
        // 1 and 63 are 4 and 164 bytes out of 260 as truncated percentages, the offsets where the
        // two data chunks start.
        EXPECT_EQ(progress, (std::vector<int>{1, 63}));
    }
    {
        Fixture f;
        f.card->fallback = serve;
        // With 256-byte chunks, the 256 value bytes after the 4-byte header come in one READ
        // BINARY whose short Le of 256 is written 00.
        f.reader.overrideDataAmountToRead(256);
        EXPECT_EQ(f.reader.selectFileAndRead(hex("0102")), file);
        const auto c = f.card->commands();
        ASSERT_EQ(c.size(), 3u);
        EXPECT_EQ(c[2], hex("00B0000400"));
        // Reducing from 256 gives 160; reducing from an overridden 100 leaves 100.
        f.reader.reduceDataReadingAmount();
        EXPECT_EQ(f.reader.maxDataLengthToRead, 160);
        f.reader.overrideDataAmountToRead(100);
        f.reader.reduceDataReadingAmount();
        EXPECT_EQ(f.reader.maxDataLengthToRead, 100);
    }
    {
        // Short answers: the next chunk starts where the last one stopped.
        Fixture f;
        // Cuts every short-Le READ BINARY answer that has more than 50 data bytes down to 50 and
        // keeps the status word; the 6-byte answer to the header read stays whole.
        f.card->fallback = [serve](ByteView command) {
            Bytes out = serve(command);
            if (command[1] == 0xB0 && command.size() == 5 && out.size() > 52)
                out.erase(out.begin() + 50, out.end() - 2);
            return out;
        };
        EXPECT_EQ(f.reader.selectFileAndRead(hex("0102")), file);
        const auto c = f.card->commands();
        // The chunk at offset 4 yields only 50 bytes, so the next command asks for 160 again, from
        // offset 54 (0x36).
        EXPECT_EQ(c[3], hex("00B00036A0"));
    }
}

TEST(TagReader, MalformedFilesEndTheRead) {
    {
        Fixture f;  // a length field of zero: the header alone
        f.card->queue(hex("9000"));
        f.card->queue(
            hex("6000"
                "9000"));
        // With a length of 0 the file ends at its header, so no READ BINARY follows the first one.
        EXPECT_EQ(f.reader.selectFileAndRead(hex("011E")), hex("6000"));
        EXPECT_EQ(f.card->commands().size(), 2u);
    }
    // Each first answer has a length field that cannot be decoded: the 83 form, no length byte at
    // all, and an 82 form missing its second byte.
    for (const char* first : {"6083010203"
                              "9000",
                              "60"
                              "9000",
                              "608201"
                              "9000"}) {
        Fixture f;
        f.card->queue(hex("9000"));
        f.card->queue(hex(first));
        EXPECT_EQ(caught([&] { f.reader.selectFileAndRead(hex("011E")); }).errorCase(),
                  C::CannotDecodeASN1Length);
    }
    {
        // A successful chunk without data must not loop forever.
        Fixture f;
        f.card->queue(hex("9000"));
        f.card->queue(
            hex("60145F01"
                "9000"));
        f.card->fallback = [](ByteView) { return hex("9000"); };
        ChipReaderError e = caught([&] { f.reader.selectFileAndRead(hex("011E")); });
        EXPECT_EQ(e.value(), "End of file/record reached before reading Le bytes");
        // One empty chunk ends the read, leaving three commands: the select, the header read and a
        // single data read.
        EXPECT_EQ(f.card->commands().size(), 3u);
    }
}

TEST(TagReader, OnlyNineThousandIsSuccess) {
    testing::LogCapture capture;
    // Each status word is paired with its exact error text. 6300 and 9001 are unknown and spelled
    // out with a trailing space, and 6C10 reports SW2 as the exact length 16.
    const std::tuple<const char*, const char*> failures[] = {
        {"6A82", "File not found"},
        {"6700", "Wrong length"},
        {"6D00", "Instruction code not supported or invalid"},
        {"6E00", "Class not supported"},
        {"6F00", "No precise diagnosis"},
        {"6300", "Unknown error - sw1: 0x63, sw2 - 0x00 "},
        {"9001", "Unknown error - sw1: 0x90, sw2 - 0x01 "},
        {"6C10", "Wrong length Le: SW2 indicates the exact length - (exact length :16)"},
        {"6282", "End of file/record reached before reading Le bytes"},
    };
    for (const auto& [status, text] : failures) {
        Fixture f;
        f.card->queue(hex(status));
        ChipReaderError e = caught([&] { f.reader.selectFile(hex("011E")); });
        EXPECT_EQ(e.errorCase(), C::ResponseError);
        EXPECT_EQ(e.value(), text);
        // sw1 and sw2 joined as a 16-bit number must equal the queued status, so the error keeps
        // both bytes.
        EXPECT_EQ((e.sw1() << 8) | e.sw2(), static_cast<int>(std::stoul(status, nullptr, 16)));
    }
    EXPECT_TRUE(capture.contains("Error reading tag: sw1 - 0x6A, sw2 - 0x82"));
    EXPECT_TRUE(capture.contains("reason: File not found"));
}

TEST(TagReader, TransportErrorsPassUnchanged) {
    Fixture f;
    f.tag->setConnected(false);
    try {
        f.reader.getChallenge();
        FAIL();
    } catch (const platform::NFCReaderError& e) {
        EXPECT_EQ(e.code(), platform::NFCReaderError::readerTransceiveErrorTagNotConnected);
    }
}

TEST(TagReader, ChainedCommandsKeepTheChainingBitUnderSecureMessaging) {
    Fixture f;
    f.reader.secureMessaging = std::make_shared<SecureMessaging>(SecureMessagingSupportedAlgorithms::AES,
                                                                 Bytes(16, 1), Bytes(16, 2), Bytes(8, 0));
    f.card->queue(hex("6982"));
    EXPECT_EQ(caught([&] { f.reader.sendGeneralAuthenticate(hex("0102"), 256, false); }).value(),
              "Security status not satisfied");
    // 0x1C keeps the chaining bit 0x10 alongside the 0x0C bits set for secure messaging.
    EXPECT_EQ(f.card->commands()[0][0], 0x1C);
    // ssc reads 2 after this single exchange, even though the answer carried an error status.
    EXPECT_EQ(f.reader.secureMessaging->ssc(), hex("0000000000000002"));
}

}  // namespace
}  // namespace kyrel::nfc

namespace kyrel::nfc {
namespace {

TEST(TagReader, ChunksNeverAskPastTheEndNorKeepBytesBeyondIt) {
    // 256-byte chunks: EF.COM (60 14) asks for its 20 bytes, not 256.
    Fixture f;
    const Bytes com = hex("60145F0104303130365F36063034303030305C026175");
    f.reader.overrideDataAmountToRead(256);
    f.card->queue(hex("9000"));
    f.card->queue(hex("60145F019000"));
    // A chip answering more than asked: the bytes past the declared end are dropped.
    Bytes rest(com.begin() + 2, com.end());
    // The two extra EE bytes lie past the declared 22 bytes and must not appear in the result.
    rest.insert(rest.end(), {0xEE, 0xEE, 0x90, 0x00});
    f.card->queue(rest);
    EXPECT_EQ(f.reader.selectFileAndRead(hex("011E")), com);
    EXPECT_EQ(f.card->commands().at(2), hex("00B0000214"));
}

// A 40000-byte file: offsets from 32768 on are read with READ BINARY B1, in
// plain and under BAC's secure messaging (where B1 carries DO'85).
class TagReaderLargeFile : public ::testing::TestWithParam<bool> {};

TEST_P(TagReaderLargeFile, ReadsWholeWithOddReadBinary) {
    const bool secured = GetParam();
    // Header 75 82 9C 3C declares 0x9C3C = 39996 value bytes, so the file is 40000 bytes in all.
    Bytes file = hex("75829C3C");
    for (std::size_t i = 0; file.size() < 40000; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8)));
    auto config = simchip::sampleConfig();
    config.applicationFiles[0x0102] = file;
    auto chip = std::make_shared<simchip::SimulatedChip>(config);
    auto card = std::make_shared<simchip::SimulatedChipTransport>(chip);
    card->connect();
    auto tag = std::make_shared<platform::NFCISO7816Tag>(card);
    tag->setConnected(true);
    auto reader = std::make_shared<TagReader>(tag);
    reader->selectPassportApplication();
    // Secured reads go through BAC, so later commands are protected; plain reads only need the
    // chip to grant access.
    if (secured) {
        BACHandler(reader).performBACAndGetSessionKeys(simchip::kSampleMrzKey);
    } else {
        chip->setAccessGranted(true);
    }
    // Only the commands of the read itself remain in the transcript to be counted.
    chip->clearTranscript();
    EXPECT_EQ(reader->selectFileAndRead(hex("0102")), file);
    const auto transcript = chip->transcript();
    const auto odd =
        std::count_if(transcript.begin(), transcript.end(), [](const auto& e) { return e.ins == 0xB1; });
    // 32764 value bytes fit below offset 32768 (in 160-byte chunks from offset 4).
    const std::size_t belowLimit = (32768 - 4 + 159) / 160;
    const std::size_t lastB0End = 4 + belowLimit * 160;
    // 205 chunks start below 32768, the last at 32644, so plain READ BINARY ends at 32804; the
    // remaining 7196 bytes take 45 B1 chunks.
    EXPECT_EQ(static_cast<std::size_t>(odd), (file.size() - lastB0End + 159) / 160);
    // Command bytes are compared only in plain mode, because secure messaging wraps them.
    if (!secured) {
        const Bytes firstOdd = std::find_if(transcript.begin(), transcript.end(), [](const auto& e) {
                                   return e.ins == 0xB1;
                               })->command;
        // 00 B1 00 00, Lc 04, 54 02 offset (32804 = 80 24), Le 160 + the 53 81 A0 header.
        EXPECT_EQ(lastB0End, 32804u);
        EXPECT_EQ(firstOdd, hex("00B1000004540280"
                                "24A3"));
    }
}

// Runs the large-file test with false (plain) and true (BAC).
INSTANTIATE_TEST_SUITE_P(PlainAndSecured, TagReaderLargeFile, ::testing::Bool());

}  // namespace
}  // namespace kyrel::nfc
