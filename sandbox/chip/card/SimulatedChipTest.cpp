/*
 * Drives SimulatedChip only through transmit with raw APDU hex and checks exact answers: the ICAO
 * 9303-11 BAC worked example, file selection, reading and access rules, fault knobs and reset,
 * seeded randomness, and CommandAPDU parsing. The worked-example tests depend on call order.
 * icaoChip queues the card's random bytes, icaoBac must run first to draw them, and only after it
 * do the protected commands match byte for byte.
 */
#include "sandbox/chip/card/SimulatedChip.h"

#include <gtest/gtest.h>

#include <deque>

#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::simchip {
namespace {

// The parse result is dereferenced unchecked, so every literal passed here must be valid hex.
Bytes hex(std::string_view h) {
    return *fromHex(h);
}
// The status word is the last two bytes, SW1 high, so the response must hold at least two bytes.
std::uint16_t statusOf(const Bytes& r) {
    return static_cast<std::uint16_t>((r[r.size() - 2] << 8) | r.back());
}
Bytes dataOf(const Bytes& r) {
    return Bytes(r.begin(), r.end() - 2);
}

// Replays the card's randomness of the ICAO 9303-11 BAC worked example.
SimulatedChip icaoChip() {
    auto config = sampleConfig();
    // The queue sits behind a shared_ptr so every copy of the std::function, in Config and in the
    // chip, pops from the same queue.
    auto queue = std::make_shared<std::deque<Bytes>>(
        std::deque<Bytes>{hex("4608F91988702212"), hex("0B4F80323EB3191CB04970CB4052790B")});
    config.randomSource = [queue](std::size_t n) {
        Bytes next = queue->front();
        queue->pop_front();
        // Each draw must ask for exactly the queued length, so the chip has to take 8 bytes first
        // and 16 bytes second. Any other order of draws fails here.
        EXPECT_EQ(next.size(), n);
        return next;
    };
    return SimulatedChip(std::move(config));
}

void icaoBac(SimulatedChip& chip) {
    ASSERT_EQ(chip.transmit(hex("00A4040C07A0000002471001")), hex("9000"));
    // GET CHALLENGE with Le 8 returns the first queued value unchanged, followed by 90 00.
    ASSERT_EQ(chip.transmit(hex("0084000008")), hex("4608F919887022129000"));
    // MUTUAL AUTHENTICATE with 0x28 = 40 bytes. The 40-byte answer matches only if the chip used
    // config's MRZ key and the second queued value.
    const Bytes answer = chip.transmit(
        hex("008200002872C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F25F1448EEA8AD90A700"));
    ASSERT_EQ(answer,
              hex("46B9342A41396CD7386BF5803104D7CEDC122B9132139BAF2EEDC94EE178534F2F2D235D074D74499000"));
}

TEST(SimulatedChip, ReproducesTheIcaoBacWorkedExample) {
    SimulatedChip chip = icaoChip();
    icaoBac(chip);
    // The MACs of these protected exchanges follow the session's send sequence counter, so
    // reordering the commands changes every later expected answer.
    EXPECT_EQ(chip.transmit(hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800")),
              hex("990290008E08FA855A5D4C50A8ED9000"));
    // The first READ BINARY as the reader sends it (extended Le inside DO'97 is the same 97 01 04).
    EXPECT_EQ(chip.transmit(hex("0CB000000D9701048E08ED6705417E96BA5500")),
              hex("8709019FF0EC34F9922651990290008E08AD55CC17140B2DED9000"));
    EXPECT_EQ(chip.transmit(hex("0CB000040D9701128E082EA28A70F3C7B53500")),
              hex("871901FB9235F4E4037F2327DCC8964F1F9B8C30F42C8E2FFF224A990290008E08C8B2787EAEA07D749000"));
    EXPECT_EQ(chip.bacRuns(), 1);
    const auto transcript = chip.transcript();
    // There are six exchanges: SELECT, GET CHALLENGE and MUTUAL AUTHENTICATE in plain, then three
    // protected ones. Hence index 2 is plain and index 3 is secured.
    ASSERT_EQ(transcript.size(), 6u);
    EXPECT_FALSE(transcript[2].secured);
    EXPECT_TRUE(transcript[3].secured);
    // The recorded instruction is the plain one, B0, although the header on the wire is 0C B0.
    EXPECT_EQ(transcript[5].ins, 0xB0);
}

TEST(SimulatedChip, WrongKeyAndBadMacs) {
    SimulatedChip wrongKey(sampleConfig("XXXXXXXXX0690806194062366"));
    wrongKey.transmit(hex("0084000008"));
    const Bytes refused = wrongKey.transmit(
        hex("008200002872C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F25F1448EEA8AD90A700"));
    // The whole answer is 63 00 with no data, and access stays closed.
    EXPECT_EQ(refused, hex("6300"));
    EXPECT_FALSE(wrongKey.accessGranted());

    SimulatedChip chip = icaoChip();
    icaoBac(chip);
    Bytes tampered = hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800");
    // Byte 20 lies inside the 8E MAC object, so this flips one MAC bit while the encrypted data
    // stays intact.
    tampered[20] ^= 0x01;
    EXPECT_EQ(chip.transmit(tampered), hex("6988"));
    EXPECT_FALSE(chip.accessGranted());
    // A failed MAC check ends the session: the keys are dropped and access is revoked.
    EXPECT_EQ(chip.secureMessaging(), nullptr);
    // The session is gone: a protected command now lacks its context.
    EXPECT_EQ(chip.transmit(hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800")), hex("6987"));
}

TEST(SimulatedChip, FilesAndAccessRules) {
    SimulatedChip chip(sampleConfig());
    // EF.CardAccess is readable in plain from the master file, with the extended header read.
    EXPECT_EQ(chip.transmit(hex("00A4000C023F00")), hex("9000"));
    EXPECT_EQ(chip.transmit(hex("00A4020C02011C")), hex("9000"));
    // The extended-length Le 00 00 04 asks for exactly four bytes.
    EXPECT_EQ(dataOf(chip.transmit(hex("00B00000000004"))), hex("31143012"));
    const Bytes tail = chip.transmit(hex("00B0000212"));
    EXPECT_EQ(statusOf(tail), 0x9000);
    EXPECT_EQ(dataOf(tail).size(), 18u);
    EXPECT_EQ(statusOf(chip.transmit(hex("00B0001600"))), 0x6B00);  // offset at the end
    EXPECT_EQ(chip.transmit(hex("00A4020C020101")), hex("6A82"));   // DG1 is not in the master file

    // Application files need access control first.
    EXPECT_EQ(chip.transmit(hex("00A4040C07A0000002471001")), hex("9000"));
    EXPECT_EQ(chip.transmit(hex("00A4020C02011E")), hex("6982"));
    EXPECT_EQ(chip.transmit(hex("00A4020C020120")), hex("6A82"));
    EXPECT_EQ(chip.transmit(hex("00A4040C07A0000002471002")), hex("6A82"));
    // GET CHALLENGE is answered only for Le 8.
    EXPECT_EQ(chip.transmit(hex("0084000004")), hex("6700"));
    // MUTUAL AUTHENTICATE is refused while no GET CHALLENGE has stored a challenge.
    EXPECT_EQ(chip.transmit(hex("00820000020102")), hex("6985"));  // no challenge
    // No handler is installed for INS 22, so MSE is not supported.
    EXPECT_EQ(chip.transmit(hex("0022C1A4")), hex("6D00"));
    EXPECT_EQ(chip.transmit(hex("80A4040C")), hex("6E00"));
    EXPECT_EQ(chip.transmit(hex("00")), hex("6700"));

    SimulatedChip bacOnly(sampleConfig());
    bacOnly.faults().bacOnly = true;
    // With bacOnly set, EF.CardAccess cannot be selected at all.
    EXPECT_EQ(bacOnly.transmit(hex("00A4020C02011C")), hex("6A82"));
}

TEST(SimulatedChip, FaultKnobsAndReset) {
    SimulatedChip chip = icaoChip();
    icaoBac(chip);
    // Only the next protected answer is corrupted. Its length is unchanged, so only its content
    // differs.
    chip.faults().corruptNextResponseMacs = 1;
    const Bytes corrupted = chip.transmit(hex("0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800"));
    EXPECT_EQ(corrupted.size(), hex("990290008E08FA855A5D4C50A8ED9000").size());
    EXPECT_NE(corrupted, hex("990290008E08FA855A5D4C50A8ED9000"));

    chip.faults().nextStatuses = {0x6282};
    EXPECT_EQ(statusOf(chip.transmit(hex("0084000008"))),
              0x6282);  // plain: ends the session, then the fault answers
    EXPECT_EQ(chip.secureMessaging(), nullptr);
    // From here every GET CHALLENGE is answered with a bare 6A 88 until the map is cleared.
    chip.faults().statusForIns[0x84] = 0x6A88;
    EXPECT_EQ(chip.transmit(hex("0084000008")), hex("6A88"));
    chip.faults().statusForIns.clear();

    chip.reset();
    EXPECT_FALSE(chip.accessGranted());
    // 3B is the ISO 7816-3 direct-convention initial byte.
    EXPECT_EQ(SimulatedChip::atr().front(), 0x3B);
}

TEST(SimulatedChip, DeterministicRandomness) {
    SimulatedChip a(sampleConfig()), b(sampleConfig());
    EXPECT_EQ(a.transmit(hex("0084000008")), b.transmit(hex("0084000008")));
    auto other = sampleConfig();
    other.randomSeed = "another";
    SimulatedChip c(other);
    // This compares a's second challenge with c's first. A different seed gives different bytes.
    EXPECT_NE(a.transmit(hex("0084000008")), c.transmit(hex("0084000008")));
}

TEST(CommandAPDU, ParsesAllCases) {
    // Fewer than four header bytes cannot form a command.
    EXPECT_FALSE(CommandAPDU::parse(hex("00A4")));
    EXPECT_EQ(CommandAPDU::parse(hex("00B00000"))->ne, std::nullopt);
    EXPECT_EQ(CommandAPDU::parse(hex("00B0000000"))->ne, 256u);
    EXPECT_EQ(CommandAPDU::parse(hex("00B00000000004"))->ne, 4u);
    // An extended Le of 00 00 means 65536.
    EXPECT_EQ(CommandAPDU::parse(hex("00B00000000000"))->ne, 65536u);
    auto case4 = CommandAPDU::parse(hex("0088000002AABB00"));
    ASSERT_TRUE(case4);
    EXPECT_EQ(case4->data, hex("AABB"));
    EXPECT_EQ(case4->ne, 256u);
    // Extended case 4: 00, then Lc 00 02, two data bytes and the extended Le 00 00.
    auto ext = CommandAPDU::parse(hex("00D6000000000201020000"));
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->data, hex("0102"));
    EXPECT_EQ(ext->ne, 65536u);
    // Lc announces five data bytes but only one follows.
    EXPECT_FALSE(CommandAPDU::parse(hex("00A4020C0501")));
    // After an extended Lc and its data, one trailing byte cannot be an extended Le.
    EXPECT_FALSE(CommandAPDU::parse(hex("00D600000000020102FF")));
}

}  // namespace
}  // namespace kyrel::simchip
