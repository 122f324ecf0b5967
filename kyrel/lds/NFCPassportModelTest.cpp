/*
 * Tests NFCPassportModel's accessors over hand-built and simulated data groups. It covers names,
 * numbers and dates derived from a DG1 MRZ, the fallbacks when groups are absent and the keeping
 * of first reads, and DG11 overriding DG1 for names and the personal number. It also covers the
 * bookkeeping of added groups, the dump map and its round trip, and the DG14 and EF.CardAccess
 * security infos. The DER helpers build group bytes directly, while SimulatedDocument and
 * loadModel supply a complete chip whose Active Authentication answer can be checked.
 */
#include <gtest/gtest.h>

#include "kyrel/base/Base64.h"
#include "kyrel/chip/CardAccess.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/DataGroup11.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/DataGroupParser.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/testsupport/PassportTestSupport.h"
#include "sandbox/chip/document/ActiveAuthSigner.h"
#include "sandbox/chip/document/DerWriter.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc {
namespace {

namespace der = simchip::der;
using simchip::SimulatedDocument;
using testing::loadModel;

// A TD3 MRZ with the given document code, number and name field (padded with fillers).
std::shared_ptr<DataGroup1> dg1(const std::string& code, const std::string& name,
                                const std::string& number = "L898902C<") {
    // Line one is padded with '<' to the 44 characters of a TD3 line; a longer name would be cut
    // at 44.
    std::string line1 = code + "UTO" + name;
    line1.resize(44, '<');
    // The number (9 characters by default) plus this 35-character tail makes line two 44
    // characters, so the MRZ totals 88 as the test checks.
    std::string line2 = number + "3UTO7408122F1204159ZE184226B<<<<<10";
    return std::make_shared<DataGroup1>(simchip::makeDG1(line1 + line2));
}

std::shared_ptr<DataGroup11> dg11(std::optional<std::string> fullName) {
    // An empty 0x5C tag list comes first. The name element 0x5F0E is added only when a name is
    // given, and 0x5F10 always carries the personal number "42".
    Bytes content = der::tlv(0x5C, Bytes{});
    if (fullName) {
        Bytes name = der::tlv(0x5F0E, Bytes(fullName->begin(), fullName->end()));
        content.insert(content.end(), name.begin(), name.end());
    }
    Bytes number = der::tlv(0x5F10, Bytes{'4', '2'});
    content.insert(content.end(), number.begin(), number.end());
    return std::make_shared<DataGroup11>(der::tlv(0x6B, content));
}

TEST(NFCPassportModel, DerivedValuesFromDG1) {
    struct Case {
        std::string code, name, lastName, firstName, type, subType;
    };
    // The second case shows a two-part surname whose single '<' becomes a space, and the code "ID"
    // split into type "I" and subtype "D". The third, a name without "<<", gives an empty first
    // name.
    for (const Case& c : {Case{"P<", "SMITH<<JOHN<PAUL", "SMITH", "JOHN PAUL", "P", "<"},
                          Case{"ID", "SMITH<JONES<<ANNA", "SMITH JONES", "ANNA", "I", "D"},
                          Case{"P<", "MONONYM", "MONONYM", "", "P", "<"}}) {
        NFCPassportModel model;
        model.addDataGroup(DataGroupId::DG1, dg1(c.code, c.name));
        EXPECT_EQ(model.lastName(), c.lastName) << c.name;
        EXPECT_EQ(model.firstName(), c.firstName) << c.name;
        EXPECT_EQ(model.documentType(), c.type);
        EXPECT_EQ(model.documentSubType(), c.subType);
        // Fillers are stripped: the number field "L898902C<" reads back as "L898902C".
        EXPECT_EQ(model.documentNumber(), "L898902C");
        EXPECT_EQ(model.nationality(), "UTO");
        EXPECT_EQ(model.dateOfBirth(), "740812");
        EXPECT_EQ(model.gender(), "F");
        EXPECT_EQ(model.documentExpiryDate(), "120415");
        EXPECT_EQ(model.personalNumber(), "ZE184226B");
        EXPECT_EQ(model.passportMRZ().size(), 88u);
    }
}

TEST(NFCPassportModel, FallbacksWithoutGroups) {
    NFCPassportModel model;
    EXPECT_EQ(model.lastName(), "?");
    EXPECT_EQ(model.firstName(), "");
    EXPECT_EQ(model.documentNumber(), "?");
    EXPECT_EQ(model.documentType(), "?");
    EXPECT_EQ(model.passportMRZ(), "NOT FOUND");
    EXPECT_EQ(model.personalNumber(), "?");
    EXPECT_EQ(model.LDSVersion(), "Unknown");
    EXPECT_TRUE(model.dataGroupsPresent().empty());
    EXPECT_EQ(model.placeOfBirth(), std::nullopt);
    EXPECT_EQ(model.faceImageInfo(), std::nullopt);
    EXPECT_FALSE(model.passportImage().has_value());
    EXPECT_FALSE(model.activeAuthenticationSupported());
    EXPECT_FALSE(model.isPACESupported());

    // Values are kept from their first read.
    model.addDataGroup(DataGroupId::DG1, dg1("P<", "SMITH<<JOHN"));
    // documentNumber and firstName were read before DG1 existed and keep "?" and "". The expiry
    // date, never read before, now comes from the added DG1.
    EXPECT_EQ(model.documentNumber(), "?");
    EXPECT_EQ(model.firstName(), "");
    EXPECT_EQ(model.documentExpiryDate(), "120415");
}

TEST(NFCPassportModel, DG11TakesPrecedenceForNames) {
    NFCPassportModel withName;
    withName.addDataGroup(DataGroupId::DG1, dg1("P<", "SMITH<<JOHN"));
    // DG11's name "DOE<<JANE<ANN" is split like an MRZ name, and its 0x5F10 value "42" replaces
    // DG1's personal number.
    withName.addDataGroup(DataGroupId::DG11, dg11("DOE<<JANE<ANN"));
    EXPECT_EQ(withName.lastName(), "DOE");
    EXPECT_EQ(withName.firstName(), "JANE ANN");
    EXPECT_EQ(withName.personalNumber(), "42");

    NFCPassportModel withoutName;
    withoutName.addDataGroup(DataGroupId::DG1, dg1("P<", "SMITH<<JOHN"));
    // A DG11 without the 0x5F0E element leaves the names to DG1.
    withoutName.addDataGroup(DataGroupId::DG11, dg11(std::nullopt));
    EXPECT_EQ(withoutName.lastName(), "SMITH");

    // A group of another class under DG1 counts as absent.
    NFCPassportModel wrongClass;
    wrongClass.addDataGroup(DataGroupId::DG1, dg11("DOE<<JANE"));
    EXPECT_EQ(wrongClass.documentNumber(), "?");
}

TEST(NFCPassportModel, Bookkeeping) {
    NFCPassportModel model;
    auto document = SimulatedDocument::build();
    auto com = DataGroupParser::parseDG(*document.file(simchip::documentFile::kCom));
    auto face = DataGroupParser::parseDG(document.dataGroup(2));
    auto face2 = DataGroupParser::parseDG(document.dataGroup(2));
    // COM and SOD are stored but are not listed in dataGroupsAvailable. Adding DG2 twice lists it
    // twice, while getDataGroup returns the later object.
    model.addDataGroup(DataGroupId::COM, com);
    model.addDataGroup(DataGroupId::SOD,
                       DataGroupParser::parseDG(*document.file(simchip::documentFile::kSod)));
    model.addDataGroup(DataGroupId::DG2, face);
    model.addDataGroup(DataGroupId::DG2, face2);
    EXPECT_EQ(model.dataGroupsAvailable(), (std::vector<DataGroupId>{DataGroupId::DG2, DataGroupId::DG2}));
    EXPECT_EQ(model.getDataGroup(DataGroupId::DG2), face2);
    EXPECT_EQ(model.getDataGroup(DataGroupId::DG3), nullptr);
    // The LDS version and the list of present groups come from the simulated EF.COM.
    EXPECT_EQ(model.LDSVersion(), "1.7");
    EXPECT_EQ(model.dataGroupsPresent().front(), "DG1");
    ASSERT_TRUE(model.passportImage().has_value());
    EXPECT_EQ(model.passportImage()->width, simchip::kFaceWidth);
    ASSERT_TRUE(model.faceImageInfo().has_value());
    EXPECT_EQ(model.faceImageInfo()->faceImageType, FaceImageInfo::FaceImageType::fullFrontal);
}

TEST(NFCPassportModel, DumpRoundTrip) {
    auto document = SimulatedDocument::build();
    auto model = loadModel(document);
    Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    // The chip's answer to the 8-byte challenge is checked against the key in DG15.
    model->verifyActiveAuthentication(challenge, document.internalAuthenticate(challenge));
    ASSERT_TRUE(model->activeAuthenticationPassed());

    // DG3 was never read, so only five of the six requested ids appear. With the final flag set,
    // the AA challenge and signature are added.
    auto dump = model->dumpPassportData({DataGroupId::COM, DataGroupId::DG1, DataGroupId::DG2,
                                         DataGroupId::DG15, DataGroupId::SOD, DataGroupId::DG3},
                                        true);
    EXPECT_EQ(dump.size(), 7u);  // five groups, challenge and signature
    EXPECT_EQ(dump.at("DG1"), base64Encode(document.dataGroup(1)));

    // Rebuilding from the map restores all five groups and the AA result. dataGroupsAvailable
    // counts 3: the five groups less COM and SOD.
    NFCPassportModel rebuilt(dump);
    EXPECT_TRUE(rebuilt.activeAuthenticationPassed());
    EXPECT_EQ(rebuilt.activeAuthenticationChallenge(), challenge);
    EXPECT_EQ(rebuilt.dataGroupsRead().size(), 5u);
    EXPECT_EQ(rebuilt.getDataGroup(DataGroupId::DG1)->data(), document.dataGroup(1));
    EXPECT_EQ(rebuilt.documentNumber(), "L898902C3");
    EXPECT_EQ(rebuilt.dataGroupsAvailable().size(), 3u);
}

TEST(NFCPassportModel, DumpEdgeCases) {
    auto document = SimulatedDocument::build();
    // Only the "XYZ" entry survives: its key maps to DataGroupId::Unknown while the parsed group
    // still reports DG1. The invalid base64, the DG7 bytes and the empty DG11 are all dropped, and
    // an AAChallenge without a signature entry leaves the challenge empty and AA not passed.
    std::map<std::string, std::string> dump = {
        {"XYZ", base64Encode(document.dataGroup(1))},
        {"DG2", "not base64!"},
        {"DG7", base64Encode(Bytes{0x62, 0x02, 0x01, 0x02})},
        {"DG11", base64Encode(Bytes{0x6B, 0x00})},
        {"AAChallenge", base64Encode(Bytes{1, 2, 3, 4, 5, 6, 7, 8})},
    };
    NFCPassportModel rebuilt(dump);
    EXPECT_EQ(rebuilt.dataGroupsRead().size(), 1u);
    ASSERT_NE(rebuilt.getDataGroup(DataGroupId::Unknown), nullptr);
    EXPECT_EQ(rebuilt.getDataGroup(DataGroupId::Unknown)->datagroupType(), DataGroupId::DG1);
    EXPECT_TRUE(rebuilt.activeAuthenticationChallenge().empty());
    EXPECT_FALSE(rebuilt.activeAuthenticationPassed());

    simchip::DocumentOptions options;
    options.activeAuthenticationKey = simchip::AaKeyKind::None;
    auto withoutKey = loadModel(SimulatedDocument::build(options));
    // Without an AA key there is no challenge or signature to dump, so only DG1 remains.
    auto noAa = withoutKey->dumpPassportData({DataGroupId::DG1}, true);
    EXPECT_EQ(noAa.size(), 1u);
}

}  // namespace
}  // namespace kyrel::nfc

namespace kyrel::nfc {
namespace {

// DG14 with an ActiveAuthenticationInfo naming ecdsa-plain-SHA384 and a
// chip-authentication key.
Bytes dg14WithSecurityInfos(EVP_PKEY* chipKey) {
    Bytes activeAuthentication =
        der::sequence({der::oid("2.23.136.1.1.5"), der::integer(1), der::oid("0.4.0.127.0.7.1.1.4.1.4")});
    Bytes dg15 = simchip::makeDG15(chipKey);  // 6F 81 xx SubjectPublicKeyInfo
    // Skips DG15's tag and length header to keep the bare SubjectPublicKeyInfo. A short length
    // (below 0x80) takes one byte, while a long form 0x8n takes n more; for 6F 81 xx the header is
    // 2 + 1 = 3 bytes.
    Bytes spki(dg15.begin() + (dg15[1] < 0x80 ? 2 : 2 + (dg15[1] & 0x7F)), dg15.end());
    Bytes publicKeyInfo = der::sequence({der::oid("0.4.0.127.0.7.2.2.1.2"), spki});
    // Both infos go into one SET wrapped in DG14's 0x6E tag.
    return der::tlv(0x6E, der::setOf({activeAuthentication, publicKeyInfo}));
}

TEST(NFCPassportModel, SecurityInfosOfDG14AndCardAccess) {
    auto aaKey = simchip::generateKey(simchip::KeyKind::EcP256);
    auto chipKey = simchip::generateKey(simchip::KeyKind::EcP256);
    Bytes challenge = {9, 8, 7, 6, 5, 4, 3, 2};
    Bytes sha384Signature = simchip::signEcdsaPlain(aaKey.get(), challenge, simchip::AaDigest::SHA384);

    NFCPassportModel without;
    without.addDataGroup(DataGroupId::DG15, std::make_shared<DataGroup15>(simchip::makeDG15(aaKey.get())));
    without.verifyActiveAuthentication(challenge, sha384Signature);
    EXPECT_FALSE(without.activeAuthenticationPassed());  // the curve selects SHA-256
    EXPECT_FALSE(without.isChipAuthenticationSupported());

    NFCPassportModel with;
    with.addDataGroup(DataGroupId::DG15, std::make_shared<DataGroup15>(simchip::makeDG15(aaKey.get())));
    // DG14's ActiveAuthenticationInfo names SHA-384, so the same signature now verifies.
    with.addDataGroup(DataGroupId::DG14, DataGroupParser::parseDG(dg14WithSecurityInfos(chipKey.get())));
    with.verifyActiveAuthentication(challenge, sha384Signature);
    EXPECT_TRUE(with.activeAuthenticationPassed());
    EXPECT_TRUE(with.isChipAuthenticationSupported());
    // Neither DG14 info is a PACEInfo, and cardAccess has not been set yet.
    EXPECT_FALSE(with.isPACESupported());

    // A CardAccess SET holding one PACE info sequence is enough for isPACESupported, which checks
    // it before DG14.
    with.cardAccess = std::make_shared<CardAccess>(der::setOf(
        {der::sequence({der::oid("0.4.0.127.0.7.2.2.4.2.2"), der::integer(2), der::integer(13)})}));
    EXPECT_TRUE(with.isPACESupported());
}

}  // namespace
}  // namespace kyrel::nfc
