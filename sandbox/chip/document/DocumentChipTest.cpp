/*
 * Checks how a document is put on the chip: access keys from all three MRZ layouts, the split of
 * files between master file and application, and INTERNAL AUTHENTICATE with and without an
 * active-authentication key.
 */
#include <gtest/gtest.h>

#include "sandbox/chip/document/DocumentChip.h"

namespace kyrel::simchip {
namespace {

TEST(DocumentChip, AccessKeysOfTheThreeLayouts) {
    EXPECT_EQ(mrzKeyOf(kSpecimenMrz), "L898902C3674081221204159");
    const std::string td1 =
        "I<UTOD231458907<<<<<<<<<<<<<<<"
        "7408122F1204159UTO<<<<<<<<<<<6"
        "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
    // The key is the document number with its check digit, then the birth date and the expiry
    // date, each with its own.
    EXPECT_EQ(mrzKeyOf(td1), "D23145890774081221204159");
    const std::string td2 =
        "I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"
        "D231458907UTO7408122F1204159<<<<<<<6";
    EXPECT_EQ(mrzKeyOf(td2), "D23145890774081221204159");
}

TEST(DocumentChip, ConfigPlacesTheFiles) {
    DocumentOptions options;
    options.cardAccess = Bytes{0x31, 0x00};
    auto document = SimulatedDocument::build(options);
    auto config = chipConfig(document);
    EXPECT_EQ(config.masterFiles.size(), 1u);
    EXPECT_EQ(config.masterFiles.at(documentFile::kCardAccess), *options.cardAccess);
    EXPECT_EQ(config.applicationFiles.at(documentFile::kSod), *document.file(documentFile::kSod));
    // Every file except EF.CardAccess lands in the application.
    EXPECT_EQ(config.applicationFiles.size(), document.files.size() - 1);
}

}  // namespace
}  // namespace kyrel::simchip

namespace kyrel::simchip {
namespace {

TEST(DocumentChip, InternalAuthenticateAnswersWithTheSignature) {
    auto document = std::make_shared<SimulatedDocument>(SimulatedDocument::build());
    SimulatedChip chip(chipConfig(*document));
    installActiveAuthentication(chip, document);
    // A plain case 4 command with eight challenge bytes and Le 00, sent without BAC. The handler
    // answers it anyway.
    Bytes command = {0x00, 0x88, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x00};
    Bytes response = chip.transmit(command);
    ASSERT_EQ(response.size(), 128u + 2);  // RSA-1024 signature, 90 00
    EXPECT_EQ(response[128], 0x90);
    EXPECT_EQ(response[129], 0x00);

    auto withoutKey = std::make_shared<SimulatedDocument>(*document);
    withoutKey->activeAuthenticationKey.reset();
    SimulatedChip plain(chipConfig(*withoutKey));
    installActiveAuthentication(plain, withoutKey);
    // Without a key the handler returns 6D 00 instead of a signature.
    EXPECT_EQ(plain.transmit(command), (Bytes{0x6D, 0x00}));
}

}  // namespace
}  // namespace kyrel::simchip
