// A whole document read from the simulated chip over BAC and secure
// messaging, then checked by passive and active authentication.

#include <gtest/gtest.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/BACHandler.h"
#include "kyrel/chip/TagReader.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroupParser.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/testsupport/PassportTestSupport.h"
#include "kyrel/platform/nfc/NFCTag.h"
#include "sandbox/chip/SimulatedChipTransport.h"
#include "sandbox/chip/document/DocumentChip.h"

namespace kyrel::nfc {
namespace {

// The two instantiations pair an RSA key with a JPEG face and an EC key with a JPEG 2000 face.
struct ReadCase {
    simchip::AaKeyKind key;
    simchip::FaceFormat face;
};

class ChipRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ChipRead, ReadsAndAuthenticatesTheWholeDocument) {
    simchip::DocumentOptions options;
    options.activeAuthenticationKey = GetParam().key;
    options.faceFormat = GetParam().face;
    auto document = std::make_shared<simchip::SimulatedDocument>(simchip::SimulatedDocument::build(options));
    auto chip = std::make_shared<simchip::SimulatedChip>(simchip::chipConfig(*document));
    // Lets the chip answer internal authenticate with the document's key, so that active
    // authentication can pass.
    simchip::installActiveAuthentication(*chip, document);
    auto card = std::make_shared<simchip::SimulatedChipTransport>(chip);
    card->connect();
    auto tag = std::make_shared<platform::NFCISO7816Tag>(card);
    // Marked connected by hand, since no reader session connects this tag.
    tag->setConnected(true);
    auto reader = std::make_shared<TagReader>(tag);

    BACHandler bac(reader);
    bac.performBACAndGetSessionKeys(simchip::mrzKeyOf(document->mrz));
    reader->selectPassportApplication();

    NFCPassportModel model;
    model.BACStatus = PassportAuthenticationStatus::success;
    // EF.COM is read first because its list names the groups to read next. The SOD is not in that
    // list and is appended to it.
    auto com = DataGroupParser::parseDG(reader->selectFileAndRead(*getFileIDTag(DataGroupId::COM)));
    model.addDataGroup(DataGroupId::COM, com);
    auto names = std::dynamic_pointer_cast<COM>(com)->dataGroupsPresent();
    names.push_back("SOD");
    for (const std::string& name : names) {
        DataGroupId id = getIDFromName(name);
        // Every name must map to a known group, or the file to select would be undefined.
        ASSERT_NE(id, DataGroupId::Unknown) << name;
        model.addDataGroup(id, DataGroupParser::parseDG(reader->selectFileAndRead(*getFileIDTag(id))));
    }

    ASSERT_TRUE(model.activeAuthenticationSupported());
    // Eight random bytes sent as the internal-authenticate challenge; the chip's answer data is
    // the signature.
    Bytes challenge = crypto::randomBytes(8);
    ResponseAPDU answer = reader->doInternalAuthentication(challenge);
    model.verifyActiveAuthentication(challenge, answer.data);

    // The document's trust anchors are written to a temporary PEM file, whose path verifyPassport
    // reads.
    testing::TempFile anchors(document->trustAnchorsPem);
    model.verifyPassport(anchors.path(), true);

    EXPECT_TRUE(model.activeAuthenticationPassed());
    EXPECT_TRUE(model.passportCorrectlySigned());
    EXPECT_TRUE(model.documentSigningCertificateVerified());
    EXPECT_TRUE(model.passportDataNotTampered());
    EXPECT_TRUE(model.verificationErrors().empty());
    EXPECT_EQ(model.passportMRZ(), document->mrz);
    EXPECT_EQ(model.lastName(), "ERIKSSON");
    EXPECT_EQ(model.firstName(), "ANNA MARIA");
    ASSERT_TRUE(model.passportImage().has_value());
    EXPECT_EQ(model.passportImage()->width, simchip::kFaceWidth);
    EXPECT_TRUE(model.signatureImage().has_value());
}

INSTANTIATE_TEST_SUITE_P(Documents, ChipRead,
                         ::testing::Values(ReadCase{simchip::AaKeyKind::Rsa, simchip::FaceFormat::Jpeg},
                                           ReadCase{simchip::AaKeyKind::Ec, simchip::FaceFormat::Jpeg2000}));

}  // namespace
}  // namespace kyrel::nfc
