/*
 * Checks SecureMessaging against the ICAO 9303-11 BAC worked example and against answers built
 * here with the same block cipher and MAC primitives. chipAnswer plays the chip: it encrypts and
 * builds DO'87, DO'99 and DO'8E under a given counter. Each test must therefore pass the value
 * unprotect will reach, one above the value after the preceding protect. Other tests read single
 * bytes of protected commands to check DO'97, the chaining bit and extended lengths. The rest feed
 * malformed or tampered answers and check which ChipReaderError case comes out.
 */
#include "kyrel/chip/SecureMessaging.h"

#include <gtest/gtest.h>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {
namespace {

using platform::ISO7816APDU;
using C = ChipReaderError::Case;
using Alg = SecureMessagingSupportedAlgorithms;

Bytes hex(std::string_view h) {
    return *fromHex(h);
}
ISO7816APDU raw(std::string_view h) {
    return *ISO7816APDU::fromBytes(hex(h));
}
// Splits off the last two bytes as SW1 SW2, the way a reader hands over an answer: "...9000" gives
// data ending in the MAC and status 90 00.
ResponseAPDU answer(std::string_view h) {
    Bytes b = hex(h);
    std::uint8_t sw2 = b.back();
    b.pop_back();
    std::uint8_t sw1 = b.back();
    b.pop_back();
    return ResponseAPDU(b, sw1, sw2);
}

// Returns the case f throws. If nothing is thrown, the test fails and UnexpectedError is returned,
// so the caller's comparison fails as well.
template <typename F>
C thrownCase(F&& f) {
    try {
        f();
    } catch (const ChipReaderError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "nothing thrown";
    return C::UnexpectedError;
}

// The session of the ICAO 9303-11 BAC worked example (keys with their parity bits as published).
const char* kKSenc = "979EC13B1CBFE9DCD01AB0FED307EAE5";
const char* kKSmac = "F1CB1F1FB5ADF208806B89DC579DC1F8";
const char* kSSC = "887022120C06C226";

SecureMessaging icaoSession() {
    return SecureMessaging(Alg::DES, hex(kKSenc), hex(kKSmac), hex(kSSC));
}

TEST(SecureMessaging, IcaoWorkedExampleSelectAndReadEfCom) {
    testing::LogCapture capture;
    // Verbose level makes the trace get written, so it can be searched below.
    Log::setLogLevel(LogLevel::verbose);
    SecureMessaging sm = icaoSession();

    // SELECT EF.COM.
    ISO7816APDU select(0x00, 0xA4, 0x02, 0x0C, hex("011E"), ISO7816APDU::kNoLe);
    EXPECT_EQ(sm.maskClassAndPad(select), hex("0CA4020C80000000"));
    // Decodes as 0C A4 02 0C, Lc 15 (21 bytes: DO'87 of 11 and DO'8E of 10), then Le 00.
    EXPECT_EQ(sm.protect(select).bytes(), hex("0CA4020C158709016375432908C044F68E08BF5F4B4EBFA970FA00"));
    // One protect moves the counter from ...C226 to ...C227.
    EXPECT_EQ(sm.ssc(), hex("887022120C06C227"));
    // This answer carries only DO'99 and DO'8E, so the result is an empty 90 00.
    ResponseAPDU selected = sm.unprotect(answer("990290008E08FA130242A262505D9000"));
    EXPECT_EQ(selected, ResponseAPDU(Bytes{}, 0x90, 0x00));

    // READ BINARY of the first four bytes (as the reader sends it, in extended form).
    EXPECT_EQ(sm.protect(raw("00B00000000004")).bytes(), hex("0CB000000D9701048E08ED6705417E96BA5500"));
    ResponseAPDU head = sm.unprotect(answer("8709019FF0EC34F9922651990290008E08AD55CC17140B2DED9000"));
    EXPECT_EQ(head, ResponseAPDU(hex("60145F01"), 0x90, 0x00));

    // READ BINARY of the remaining 18 bytes from offset 4.
    EXPECT_EQ(sm.protect(ISO7816APDU(0x00, 0xB0, 0x00, 0x04, {}, 0x12)).bytes(),
              hex("0CB000040D9701128E082EA28A70F3C7B53500"));
    ResponseAPDU rest = sm.unprotect(
        answer("871901FB9235F4E4037F2327DCC8964F1F9B8C30F42C8E2FFF224A990290008E08C8B2787EAEA07D749000"));
    EXPECT_EQ(rest, ResponseAPDU(hex("04303130365F36063034303030305C026175"), 0x90, 0x00));
    // Three commands and three answers make six increments, from C226 to C22C.
    EXPECT_EQ(sm.ssc(), hex("887022120C06C22C"));
    Log::setLogLevel(LogLevel::info);

    // Verbose tracing never shows keys, the counter, MACs or plaintext.
    for (const char* secret : {"887022120C06C2", "BF5F4B4EBFA970FA", "FA130242A262505D", "60145F01",
                               "04303130365F36", "979EC13B", "F1CB1F1F", "011E800000000000"})
        EXPECT_FALSE(capture.contains(secret)) << secret;
    // The padded header does appear, since the trace treats it as not secret.
    EXPECT_TRUE(capture.contains("\tCmdHeader: 0CA4020C80000000"));
}

TEST(SecureMessaging, CounterSteps) {
    SecureMessaging zero(Alg::DES, Bytes(16, 1), Bytes(16, 2), Bytes(8, 0));
    // Starting from zero, a single protect leaves the counter at 1.
    zero.protect(ISO7816APDU(0x00, 0x84, 0, 0, {}, 8));
    EXPECT_EQ(zero.ssc(), hex("0000000000000001"));
    SecureMessaging carry(Alg::DES, Bytes(16, 1), Bytes(16, 2), hex("00000000FFFFFFFF"));
    // The low four bytes wrap to zero and carry into the next byte.
    carry.incSSC();
    EXPECT_EQ(carry.ssc(), hex("0000000100000000"));
}

TEST(SecureMessaging, ExpectedLengthObjects) {
    SecureMessaging sm(Alg::DES, Bytes(16, 1), Bytes(16, 2), Bytes(8, 0));
    // Each case pairs a command with the DO'97 expected right after any DO'87, or "" when DO'8E
    // comes next instead.
    const std::tuple<ISO7816APDU, const char*> cases[] = {
        {ISO7816APDU(0x00, 0x88, 0, 0, Bytes(7, 1), 256), "970100"},
        {ISO7816APDU(0x00, 0x22, 0x41, 0xA6, Bytes(3, 1), 256), ""},
        {ISO7816APDU(0x00, 0x22, 0x41, 0xA6, Bytes(3, 1), 16), "970110"},
        {ISO7816APDU(0x00, 0x86, 0, 0, Bytes(3, 1), 256), "970100"},
        {ISO7816APDU(0x00, 0xB0, 0, 0, {}, 300), "9702012C"},
        {ISO7816APDU(0x00, 0xB0, 0, 0, {}, 65536), "97020000"},
        {ISO7816APDU(0x00, 0xA4, 2, 0x0C, Bytes(2, 1), ISO7816APDU::kNoLe), ""},
    };
    for (const auto& [apdu, do97] : cases) {
        const Bytes out = sm.protect(apdu).bytes();
        // Header, Lc, then DO'87 (11 bytes for up to 7 data bytes), then DO'97 or DO'8E.
        const std::size_t at = 5 + (apdu.data().empty() ? 0 : 11);
        const Bytes expected = hex(do97);
        ASSERT_GT(out.size(), at + expected.size());
        if (expected.empty()) {
            EXPECT_EQ(out[at], 0x8E) << apdu.description();
        } else {
            EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + expected.size()), expected)
                << apdu.description();
        }
    }
    // Without Le there is no DO'97 at all: only DO'87 and DO'8E follow the header.
    Bytes select = sm.protect(ISO7816APDU(0x00, 0xA4, 2, 0x0C, Bytes(2, 1), ISO7816APDU::kNoLe)).bytes();
    // Lc 15 is 21 bytes: DO'87 of 11 and DO'8E of 10, with no DO'97 between them.
    EXPECT_EQ(select[4], 0x15);
    EXPECT_EQ(select[5], 0x87);
    // Index 16 is the 5 header and Lc bytes plus the 11 bytes of DO'87.
    EXPECT_EQ(select[16], 0x8E);
}

TEST(SecureMessaging, ChainingBitSurvivesAndLargeCommandsUseExtendedLengths) {
    SecureMessaging sm(Alg::AES, Bytes(16, 1), Bytes(16, 2), Bytes(8, 0));
    // AES pads the header to 16 bytes and keeps bit 10 of CLA, giving 1C.
    EXPECT_EQ(sm.maskClassAndPad(ISO7816APDU(0x10, 0x86, 0, 0, Bytes(4, 1), 256)),
              hex("1C86000080000000000000000000000"
                  "0"));
    Bytes chained = sm.protect(ISO7816APDU(0x10, 0x86, 0, 0, Bytes(4, 1), 256)).bytes();
    EXPECT_EQ(chained[0], 0x1C);
    Bytes last = sm.protect(ISO7816APDU(0x00, 0x86, 0, 0, Bytes(4, 1), 256)).bytes();
    EXPECT_EQ(last[0], 0x0C);

    // 300 data bytes under AES pad to 304. With the DO'87 header and DO'8E, the body exceeds 255,
    // so Lc becomes 00 plus two bytes and Le becomes 00 00.
    Bytes big = sm.protect(ISO7816APDU(0x00, 0xD6, 0, 0, Bytes(300, 7), ISO7816APDU::kNoLe)).bytes();
    EXPECT_EQ(big[4], 0x00);
    const std::size_t s = (static_cast<std::size_t>(big[5]) << 8) | big[6];
    // Header 4, extended Lc 3, body s, extended Le 2.
    EXPECT_EQ(big.size(), 7 + s + 2);
    EXPECT_EQ(big[big.size() - 1], 0x00);
    EXPECT_EQ(big[big.size() - 2], 0x00);
}

// The chip side of a DES or AES session, built from the same primitives, to make well-formed answers:
// `sw` goes into DO'99, and DO'8E carries the first `macLength` bytes of the MAC.
Bytes chipAnswer(Alg alg, const Bytes& ksenc, const Bytes& ksmac, Bytes ssc, const Bytes& plain,
                 bool withData, std::uint16_t sw = 0x9000, std::size_t macLength = 8) {
    const std::size_t block = alg == Alg::DES ? 8 : 16;
    // Same first MAC block as appendSscBlock: the 8 counter bytes for DES, 8 zeros then the
    // counter for AES.
    Bytes sscBlock = alg == Alg::DES ? ssc : Bytes(8, 0);
    if (alg == Alg::AES) sscBlock.insert(sscBlock.end(), ssc.begin(), ssc.end());
    Bytes objects;
    if (withData) {
        // Same IV as SecureMessaging::crypt: zeros for DES, the encrypted SSC block for AES.
        Bytes iv = alg == Alg::DES ? Bytes(8, 0) : AESECBEncrypt(ksenc, sscBlock);
        Bytes enc = alg == Alg::DES ? tripleDESEncrypt(ksenc, pad(plain, 8), iv)
                                    : AESEncrypt(ksenc, pad(plain, 16), iv);
        objects = Bytes{0x87};
        Bytes len = toAsn1Length(static_cast<std::int64_t>(enc.size() + 1));
        objects.insert(objects.end(), len.begin(), len.end());
        objects.push_back(0x01);
        objects.insert(objects.end(), enc.begin(), enc.end());
    }
    objects.insert(objects.end(),
                   {0x99, 0x02, static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)});
    // The MAC covers the SSC block and the objects so far, DO'99 included, before DO'8E is
    // appended.
    Bytes k = sscBlock;
    k.insert(k.end(), objects.begin(), objects.end());
    Bytes cc = mac(alg, ksmac, pad(k, block));
    // Shortening the MAC lets tests send DO'8E values of fewer than 8 bytes.
    cc.resize(macLength);
    objects.insert(objects.end(), {0x8E, static_cast<std::uint8_t>(macLength)});
    objects.insert(objects.end(), cc.begin(), cc.end());
    return objects;
}

TEST(SecureMessaging, AnswersAreVerifiedForBothAlgorithms) {
    for (Alg alg : {Alg::DES, Alg::AES}) {
        const Bytes ksenc(alg == Alg::DES ? 16 : 32, 0x11), ksmac(alg == Alg::DES ? 16 : 32, 0x22);
        SecureMessaging sm(alg, ksenc, ksmac, Bytes(8, 0));
        sm.protect(ISO7816APDU(0x00, 0xB0, 0, 0, {}, 20));
        const Bytes plain = hex("0102030405060708090a0b0c0d0e0f101112");
        // protect took the counter to 1; unprotect will reach 2, the value the chip side must use.
        Bytes good = chipAnswer(alg, ksenc, ksmac, hex("0000000000000002"), plain, true);
        EXPECT_EQ(sm.unprotect(ResponseAPDU(good, 0x90, 0x00)).data, plain);

        sm.protect(ISO7816APDU(0x00, 0xB0, 0, 0, {}, 20));
        Bytes tampered = chipAnswer(alg, ksenc, ksmac, hex("0000000000000004"), plain, true);
        // size-3 falls within the 8 MAC bytes at the end, so only the MAC check can catch the
        // change.
        tampered[tampered.size() - 3] ^= 0x01;
        EXPECT_EQ(thrownCase([&] { sm.unprotect(ResponseAPDU(tampered, 0x90, 0x00)); }),
                  C::InvalidResponseChecksum);
        // The rejected answer still advanced the counter from 3 to 4.
        EXPECT_EQ(sm.ssc(), hex("0000000000000004"));

        sm.protect(ISO7816APDU(0x00, 0xA4, 2, 0x0C, hex("011e"), ISO7816APDU::kNoLe));
        // An answer without a data object yields an empty result with the DO'99 status.
        Bytes statusOnly = chipAnswer(alg, ksenc, ksmac, hex("0000000000000006"), {}, false);
        EXPECT_EQ(sm.unprotect(ResponseAPDU(statusOnly, 0x90, 0x00)), ResponseAPDU(Bytes{}, 0x90, 0x00));
    }
}

// Answers whose MAC is computed correctly by the chip's own rules; what decides is what they carry.
TEST(SecureMessaging, AnswerTable) {
    struct Case {
        const char* name;
        std::uint16_t innerStatus;  // DO'99; the outer status is always 90 00
        std::size_t macLength;      // bytes of the MAC in DO'8E
        std::optional<C> error;
    };
    const Case cases[] = {
        {"full MAC", 0x9000, 8, std::nullopt},
        // Only DO'99 is covered by the MAC: the plain trailer could have been changed on the way.
        {"warning inside DO'99 under an outer 90 00", 0x6282, 8, std::nullopt},
        {"empty DO'8E", 0x9000, 0, C::InvalidResponseChecksum},
        {"DO'8E with the MAC's first 4 bytes", 0x9000, 4, C::InvalidResponseChecksum},
        {"DO'8E with the MAC's first byte", 0x9000, 1, C::InvalidResponseChecksum},
    };
    const Bytes plain = hex("0102030405060708090a0b0c0d0e0f101112");
    for (Alg alg : {Alg::DES, Alg::AES}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (alg == Alg::DES ? " (DES)" : " (AES)"));
            const Bytes ksenc(alg == Alg::DES ? 16 : 32, 0x11), ksmac(alg == Alg::DES ? 16 : 32, 0x22);
            SecureMessaging sm(alg, ksenc, ksmac, Bytes(8, 0));
            // Each case starts a fresh session, so the counter is 2 when chipAnswer computes its
            // MAC.
            sm.protect(ISO7816APDU(0x00, 0xB0, 0, 0, {}, 20));
            const Bytes data = chipAnswer(alg, ksenc, ksmac, hex("0000000000000002"), plain, true,
                                          c.innerStatus, c.macLength);
            if (c.error) {
                EXPECT_EQ(thrownCase([&] { sm.unprotect(ResponseAPDU(data, 0x90, 0x00)); }), *c.error);
                continue;
            }
            const ResponseAPDU got = sm.unprotect(ResponseAPDU(data, 0x90, 0x00));
            EXPECT_EQ(got.data, plain);
            // The status comes from DO'99 inside, such as 62 82, not from the outer 90 00.
            EXPECT_EQ(got.sw1, c.innerStatus >> 8);
            EXPECT_EQ(got.sw2, c.innerStatus & 0xFF);
        }
    }
}

TEST(SecureMessaging, MalformedAnswers) {
    testing::LogCapture capture;
    SecureMessaging sm = icaoSession();
    // Error statuses come back as they are, without their data.
    EXPECT_EQ(sm.unprotect(answer("6A82")), ResponseAPDU(Bytes{}, 0x6A, 0x82));
    // 90 01 does not count as success either, so its data 01 02 03 is dropped.
    EXPECT_EQ(sm.unprotect(answer("0102039001")), ResponseAPDU(Bytes{}, 0x90, 0x01));

    // Empty data with 90 00 fails the first size check, which writes the log line.
    EXPECT_EQ(thrownCase([&] { sm.unprotect(answer("9000")); }), C::MissingMandatoryFields);
    EXPECT_TRUE(capture.contains("size error"));
    const std::size_t linesBefore = capture.lines().size();
    // The four bytes of DO'99 pass the first check but fail the second, which writes nothing.
    EXPECT_EQ(thrownCase([&] { sm.unprotect(answer("990290009000")); }), C::MissingMandatoryFields);
    EXPECT_EQ(capture.lines().size(), linesBefore);
    // DO'8E announces 8 MAC bytes, but only 3 follow.
    EXPECT_EQ(thrownCase([&] { sm.unprotect(answer("990290008E080102039000")); }), C::MissingMandatoryFields);
    // This DO'87's first value byte is 02 instead of 01.
    EXPECT_EQ(
        thrownCase([&] { sm.unprotect(answer("8709020102030405060708990290008E0801020304050607089000")); }),
        C::D087Malformed);
    // 87 82 01 00 announces 256 value bytes, but only 201 follow.
    Bytes longDo87 = hex("87820100");
    longDo87.push_back(0x01);
    longDo87.resize(longDo87.size() + 200, 0xAA);
    EXPECT_EQ(thrownCase([&] { sm.unprotect(ResponseAPDU(longDo87, 0x90, 0x00)); }), C::D087Malformed);
    // Length form 83 is refused while the length is decoded, before any DO'87 check runs.
    EXPECT_EQ(thrownCase([&] { sm.unprotect(answer("8783010000019000")); }), C::CannotDecodeASN1Length);
    // The objects are well formed, but the MAC is wrong.
    EXPECT_EQ(thrownCase([&] { sm.unprotect(answer("990290008E0800000000000000009000")); }),
              C::InvalidResponseChecksum);
}

}  // namespace
}  // namespace kyrel::nfc
