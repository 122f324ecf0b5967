/*
 * Tests that the protocol files parse with the reader's own CardAccess and DataGroup14 parsers,
 * and that the chip, once the protocols are installed, refuses out-of-order or unannounced
 * requests over raw APDUs. Each test builds a fresh protocols object and chip, so no state leaks
 * between them. The counters are checked last, after a failed run, to show that only completed
 * runs count.
 */
#include "sandbox/chip/card/CardSecurityProtocols.h"

#include <gtest/gtest.h>

#include "kyrel/chip/CardAccess.h"
#include "kyrel/lds/DataGroup14.h"
#include "sandbox/chip/card/SampleDocument.h"
#include "sandbox/chip/card/SimulatedChip.h"

namespace kyrel::simchip {
namespace {

// Test literals must be valid hex; value() is what stops the test on a bad literal.
Bytes H(std::string_view hex) {
    return fromHex(hex).value();
}
// Reads SW1 SW2 from the last two bytes; the response must hold at least two bytes.
std::uint16_t status(const Bytes& response) {
    return static_cast<std::uint16_t>((response[response.size() - 2] << 8) | response.back());
}

// Two PACE suites, ECDH on parameter 13 first and DH on 2 second, plus chip authentication with
// its default key and key id 7.
std::shared_ptr<CardSecurityProtocols> protocols() {
    CardSecurityProtocols::Options options;
    options.pace = {{"0.4.0.127.0.7.2.2.4.2.2", 13}, {"0.4.0.127.0.7.2.2.4.1.4", 2}};
    options.chipAuthentication = CardSecurityProtocols::ChipAuthentication{};
    options.chipAuthentication->keyId = 7;
    return CardSecurityProtocols::create(options);
}

TEST(CardSecurityProtocols, FilesAnnounceTheCardsProtocols) {
    auto p = protocols();
    nfc::CardAccess cardAccess(p->cardAccess());
    ASSERT_EQ(cardAccess.securityInfos.size(), 2u);
    EXPECT_EQ(cardAccess.paceInfo()->parameterId, 13);

    nfc::DataGroup14 dg14(p->dg14());
    ASSERT_EQ(dg14.securityInfos.size(), 2u);
    auto key = std::dynamic_pointer_cast<nfc::ChipAuthenticationPublicKeyInfo>(dg14.securityInfos[0]);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keyId, 7);
    auto info = std::dynamic_pointer_cast<nfc::ChipAuthenticationInfo>(dg14.securityInfos[1]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->oid, "0.4.0.127.0.7.2.2.3.2.2");
    EXPECT_EQ(info->keyId, 7);
    // Default options have no chip authentication, so DG14 comes out empty rather than holding a
    // bare tag.
    EXPECT_TRUE(CardSecurityProtocols::create({})->dg14().empty());
}

TEST(CardSecurityProtocols, RefusesWhatItDoesNotOffer) {
    auto p = protocols();
    SimulatedChip chip(sampleConfig());
    p->install(chip);
    // GENERAL AUTHENTICATE without a protocol chosen.
    EXPECT_EQ(status(chip.transmit(H("10860000027C0000"))), sw::kConditionsNotSatisfied);
    // A suite the card does not announce, and the CAN as password.
    EXPECT_EQ(status(chip.transmit(H("0022C1A40F800A04007F00070202040202830102"))), sw::kWrongData);
    EXPECT_EQ(status(chip.transmit(H("0022C1A40F800A04007F00070204040202830101"))), sw::kWrongData);
    // Chip authentication before access control.
    EXPECT_EQ(status(chip.transmit(H("002241A40C800A04007F00070202030202"))), sw::kConditionsNotSatisfied);
    // The announced suite: step 1 answers with the encrypted nonce (16 bytes for AES).
    EXPECT_EQ(status(chip.transmit(H("0022C1A40F800A04007F00070202040202830101"))), sw::kSuccess);
    // The same step-1 command that failed before MSE:Set AT now succeeds, which shows the refusal
    // was about order.
    const Bytes step1 = chip.transmit(H("10860000027C0000"));
    EXPECT_EQ(Bytes(step1.begin(), step1.begin() + 4), H("7C128010"));
    // 7C 12 80 10, then the 16-byte encrypted nonce, then SW1 SW2: 2 + 2 + 16 + 2 = 22 bytes.
    EXPECT_EQ(step1.size(), 2u + 2 + 16 + 2);
    // A mapping value that is no point of the curve ends the run.
    EXPECT_EQ(status(chip.transmit(H("10860000097C078105040102030400"))), sw::kWrongData);
    // The bad mapping value dropped the run's state, so a fresh step 1 is refused again until MSE
    // is repeated.
    EXPECT_EQ(status(chip.transmit(H("10860000027C0000"))), sw::kConditionsNotSatisfied);
    // Nothing completed, so the counter stays at zero.
    EXPECT_EQ(p->paceRuns(), 0);
}

}  // namespace
}  // namespace kyrel::simchip
