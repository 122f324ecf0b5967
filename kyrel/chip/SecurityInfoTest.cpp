/*
 * Tests how SecurityInfo entries are read from hand-built DER: CardAccess over EF.CardAccess
 * content, listFrom over DG14-style content, and the static lookup tables of
 * ChipAuthenticationInfo and PACEInfo. Files are assembled with the tlv, entry, oid, integer and
 * cat builders, so each case states its bytes directly. Error cases check both the ChipReaderError
 * case and the full message, which is the prefix "Invalid data passed - " followed by the lookup's
 * own text.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/CardAccess.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/testsupport/DerBuilders.h"
#include "kyrel/chip/testsupport/TestPki.h"

namespace kyrel::nfc {
namespace {

using testing::cat;
using testing::entry;
using testing::integer;
using testing::oid;
using testing::tlv;

TEST(CardAccess, PaceInfoOfTheFirstEntry) {
    // Two PACE entries; the integers reach the parser as hex text, so 0x0D becomes parameterId 13
    // and the version 02 reads as decimal 2.
    const Bytes file =
        tlv(0x31, cat({entry({oid("0.4.0.127.0.7.2.2.4.2.2"), integer({0x02}), integer({0x0D})}),
                       entry({oid("0.4.0.127.0.7.2.2.4.1.4"), integer({0x02}), integer({0x00})})}));
    CardAccess cardAccess(file);
    ASSERT_EQ(cardAccess.securityInfos.size(), 2u);
    // paceInfo gives the first PACE entry, the ECDH GM suite, not the DH suite after it.
    auto pace = cardAccess.paceInfo();
    ASSERT_TRUE(pace);
    EXPECT_EQ(pace->oid, "0.4.0.127.0.7.2.2.4.2.2");
    EXPECT_EQ(pace->version, 2);
    EXPECT_EQ(pace->parameterId, 13);
    EXPECT_EQ(pace->getMappingType(), PACEMappingType::GM);
    EXPECT_EQ(pace->getKeyAgreementAlgorithm(), "ECDH");
    EXPECT_EQ(pace->getCipherAlgorithm(), "AES");
    EXPECT_EQ(pace->getDigestAlgorithm(), "SHA-1");
    EXPECT_EQ(pace->getKeyLength(), 128);
    // 927 is the value getParameterSpec returns for id 13, as the table in
    // PaceSuitesAndDomainParameters also requires.
    EXPECT_EQ(pace->getParameterSpec(), 927);
    EXPECT_EQ(pace->getProtocolOIDString(), "id-PACE-ECDH-GM-AES-CBC-CMAC-128");
}

// A library in the host process (OpenPACE, for one) may give OpenSSL names for the BSI
// identifiers; the dump then shows names, and the entries must still be recognised.
TEST(CardAccess, IdentifiersThatOpenSSLKnowsByName) {
    // OBJ_create adds to OpenSSL's process-wide object table, so the name stays registered for
    // every later test in this process.
    ASSERT_NE(OBJ_create("0.4.0.127.0.7.2.2.4.1.4", "id-test-pace-dh-aes-256", "a name for a PACE suite"),
              NID_undef);
    CardAccess cardAccess(
        tlv(0x31, entry({oid("0.4.0.127.0.7.2.2.4.1.4"), integer({0x02}), integer({0x00})})));
    auto pace = cardAccess.paceInfo();
    ASSERT_TRUE(pace);
    // The stored identifier is still in dotted form, although the dump printed the registered
    // name.
    EXPECT_EQ(pace->oid, "0.4.0.127.0.7.2.2.4.1.4");
}

TEST(CardAccess, EntriesThatYieldNothing) {
    // The fourth entry, suite 6.1, yields nothing either, as the size check below requires; only
    // the four-element entry is kept.
    const Bytes file = tlv(
        0x31, cat({
                  entry({oid("0.4.0.127.0.7.2.2.2"), integer({0x01})}),  // terminal authentication
                  entry({oid("0.4.0.127.0.7.2.2.4.2.2")}),               // identifier alone
                  tlv(0x30, {}),                                         // empty
                  entry({oid("0.4.0.127.0.7.2.2.4.6.1"), integer({0x02}), integer({0x0D})}),
                  // four elements: the third is ignored
                  entry({oid("0.4.0.127.0.7.2.2.4.2.4"), integer({0x0A}), integer({0x0D}), integer({0x01})}),
              }));
    CardAccess cardAccess(file);
    ASSERT_EQ(cardAccess.securityInfos.size(), 1u);
    auto pace = cardAccess.paceInfo();
    EXPECT_EQ(pace->version, -1);  // "0A" is not a decimal number
    // parameterId is empty because the optional element is read only when an entry has exactly
    // three elements.
    EXPECT_EQ(pace->parameterId, std::nullopt);

    // An identifier that no table knows gives an empty list and a null paceInfo, not an error.
    CardAccess none(tlv(0x31, entry({oid("1.2.3.4"), integer({0x01})})));
    EXPECT_TRUE(none.securityInfos.empty());
    EXPECT_EQ(none.paceInfo(), nullptr);
    // The SET header claims 5 content bytes but only one follows, so the dump fails and parse
    // throws.
    EXPECT_THROW(CardAccess(toBytes("\x31\x05\x30")), OpenSSLError);
}

TEST(SecurityInfo, ChipAuthenticationAndActiveAuthenticationEntriesOfDg14) {
    // Five entries, of which the damaged key is dropped, leaving four infos in file order: the
    // key, the CA suite, AA with an algorithm, and bare AA.
    auto ecKey = testing::makeEcKey("brainpoolP256r1");
    const Bytes spki = testing::publicKeyDer(ecKey.get());
    Bytes damaged = spki;
    damaged.back() ^= 0x01;  // the point is no longer on the curve
    const Bytes content =
        tlv(0x31, cat({
                      entry({oid("0.4.0.127.0.7.2.2.1.2"), spki, integer({0x0A})}),
                      entry({oid("0.4.0.127.0.7.2.2.3.2.2"), integer({0x01}), integer({0x0A})}),
                      entry({oid("0.4.0.127.0.7.2.2.1.2"), damaged}),
                      entry({oid("2.23.136.1.1.5"), integer({0x01}), oid("0.4.0.127.0.7.1.1.4.1.3")}),
                      entry({oid("2.23.136.1.1.5"), integer({0x01})}),
                  }));
    const auto infos = SecurityInfo::listFrom(content);
    ASSERT_EQ(infos.size(), 4u);
    auto key = std::dynamic_pointer_cast<ChipAuthenticationPublicKeyInfo>(infos[0]);
    ASSERT_TRUE(key);
    // The trailing integer 0x0A is the key id, read as hex to 10.
    EXPECT_EQ(key->keyId, 10);
    EXPECT_EQ(key->getProtocolOIDString(), "id-PK-ECDH");
    // The parsed key must carry the same public point as the generated one.
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(key->pubKey.get()), OpenSSLUtils::getPublicKeyData(ecKey.get()));

    auto ca = std::dynamic_pointer_cast<ChipAuthenticationInfo>(infos[1]);
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->version, 1);
    EXPECT_EQ(ca->getKeyId(), 10);
    EXPECT_EQ(ca->getProtocolOIDString(), "id-CA-ECDH-AES-CBC-CMAC-128");

    auto aa = std::dynamic_pointer_cast<ActiveAuthenticationInfo>(infos[2]);
    ASSERT_TRUE(aa);
    EXPECT_EQ(aa->getSignatureAlgorithmOIDString(), "ecdsa-plain-SHA256");
    EXPECT_EQ(aa->getProtocolOIDString(), "id-AA");
    auto aaBare = std::dynamic_pointer_cast<ActiveAuthenticationInfo>(infos[3]);
    // Without a third element the algorithm stays absent, and its name lookup returns none as
    // well.
    EXPECT_EQ(aaBare->signatureAlgorithmOID, std::nullopt);
    EXPECT_EQ(aaBare->getSignatureAlgorithmOIDString(), std::nullopt);
}

TEST(SecurityInfoLookups, ChipAuthenticationTable) {
    // The CA table answers per suite; an absent key id reads as 0 through getKeyId.
    EXPECT_EQ(ChipAuthenticationInfo::toKeyAgreementAlgorithm("0.4.0.127.0.7.2.2.3.2.1"), "ECDH");
    EXPECT_EQ(ChipAuthenticationInfo::toCipherAlgorithm("0.4.0.127.0.7.2.2.3.2.1"), "DESede");
    EXPECT_EQ(ChipAuthenticationInfo::toKeyLength("0.4.0.127.0.7.2.2.3.2.1"), 128);
    EXPECT_EQ(ChipAuthenticationInfo::toKeyLength("0.4.0.127.0.7.2.2.3.1.3"), 192);
    EXPECT_EQ(ChipAuthenticationInfo(std::string("0.4.0.127.0.7.2.2.3.1.4"), 1, std::nullopt).getKeyId(), 0);
    try {
        // A PACE identifier is not in the CA table, so the cipher lookup throws; FAIL is reached
        // only if it does not.
        ChipAuthenticationInfo::toCipherAlgorithm("0.4.0.127.0.7.2.2.4.2.2");
        FAIL();
    } catch (const ChipReaderError& e) {
        EXPECT_EQ(e.value(), "Invalid data passed - Unable to lookup cipher algorithm - invalid oid");
    }
}

TEST(SecurityInfoLookups, PaceSuitesAndDomainParameters) {
    // 19 matches the count of PACE suite constants in SecurityInfo: four each for DH and ECDH in
    // GM and IM, and three for ECDH CAM.
    EXPECT_EQ(PACEInfo::allowedIdentifiers().size(), 19u);
    EXPECT_EQ(PACEInfo::toProtocolOIDString("0.4.0.127.0.7.2.2.4.3.4"), "id-PACE_DH-IM-AES-CBC-CMAC-256");
    EXPECT_EQ(PACEInfo::toProtocolOIDString("0.4.0.127.0.7.2.2.4.4.1"), "id-PACE-ECDH-IM_3DES-CBC-CBC");
    // An unknown identifier comes back unchanged instead of throwing.
    EXPECT_EQ(PACEInfo::toProtocolOIDString("1.2.3"), "1.2.3");
    EXPECT_EQ(PACEInfo::toMappingType("0.4.0.127.0.7.2.2.4.6.3"), PACEMappingType::CAM);
    EXPECT_EQ(PACEInfo::toDigestAlgorithm("0.4.0.127.0.7.2.2.4.1.3"), "SHA-256");
    EXPECT_EQ(PACEInfo::toCipherAlgorithm("0.4.0.127.0.7.2.2.4.1.1"), "DESede");
    // Each pair is a parameterId and the value getParameterSpec must return for it; 3, 19 and -1
    // are checked below to throw.
    const int specs[][2] = {{0, 0},    {1, 1},    {2, 2},    {8, 409},  {9, 923},  {10, 713}, {11, 925},
                            {12, 415}, {13, 927}, {14, 929}, {15, 715}, {16, 931}, {17, 933}, {18, 716}};
    for (const auto& [id, spec] : specs) EXPECT_EQ(PACEInfo::getParameterSpec(id), spec);

    struct Failing {
        std::function<void()> call;
        std::string text;
    };
    // A CA identifier passed to each PACE lookup makes every one of them throw with its own
    // message.
    const std::string ca = "0.4.0.127.0.7.2.2.3.2.1";
    const std::vector<Failing> failing = {
        {[&] { PACEInfo::toMappingType(ca); }, "Unable to lookup mapping type - invalid oid"},
        {[&] { PACEInfo::toKeyAgreementAlgorithm(ca); },
         "Unable to lookup key agreement algorithm - invalid oid"},
        {[&] { PACEInfo::toCipherAlgorithm(ca); }, "Unable to lookup cipher algorithm - invalid oid"},
        {[&] { PACEInfo::toDigestAlgorithm(ca); }, "Unable to lookup digest algorithm - invalid oid"},
        {[&] { PACEInfo::toKeyLength(ca); }, "Unable to get key length - invalid oid"},
        {[] { PACEInfo::getParameterSpec(3); }, "Unable to lookup p arameterSpec - invalid oid"},
        {[] { PACEInfo::getParameterSpec(19); }, "Unable to lookup p arameterSpec - invalid oid"},
        {[] { PACEInfo::getParameterSpec(-1); }, "Unable to lookup p arameterSpec - invalid oid"},
        {[] { PACEInfo("0.4.0.127.0.7.2.2.4.2.2", 2, std::nullopt).createMappingKey(); },
         "Unable to lookup p arameterSpec - invalid oid"},
        {[] { PACEInfo("0.4.0.127.0.7.2.2.4.1.2", 2, 12).createMappingKey(); },
         "Unable to create DH mapping key"},
        {[] { PACEInfo("0.4.0.127.0.7.2.2.4.2.2", 2, 0).createMappingKey(); },
         "Unable to create EC mapping key"},
    };
    // ADD_FAILURE, unlike FAIL, lets the loop go on checking the remaining calls when one of them
    // does not throw.
    for (const auto& f : failing) {
        try {
            f.call();
            ADD_FAILURE() << f.text;
        } catch (const ChipReaderError& e) {
            EXPECT_EQ(e.errorCase(), ChipReaderError::Case::InvalidDataPassed);
            EXPECT_EQ(e.value(), "Invalid data passed - " + f.text);
        }
    }
}

TEST(SecurityInfoLookups, MappingKeysOnTheStandardDomains) {
    // Verbose logging is needed for the capture to see the key-generation lines; the level is set
    // back to info at the end.
    Log::setLogLevel(LogLevel::verbose);
    kyrel::testing::LogCapture log;
    EvpPkey ec = PACEInfo("0.4.0.127.0.7.2.2.4.2.2", 2, 13).createMappingKey();
    ASSERT_TRUE(ec);
    EXPECT_TRUE(OpenSSLUtils::isECKey(ec.get()));
    // 65 bytes is the length of the encoded public point for parameterId 13.
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(ec.get())->size(), 65u);
    EXPECT_TRUE(log.contains("Generating ECDH mapping keys from parameterSpec - 927"));

    // A DH suite with parameterId 2 takes the DH path, which logs the built-in group it uses.
    EvpPkey dh = PACEInfo("0.4.0.127.0.7.2.2.4.1.4", 2, 2).createMappingKey();
    ASSERT_TRUE(dh);
    EXPECT_TRUE(OpenSSLUtils::isDHKey(dh.get()));
    EXPECT_TRUE(log.contains("Generating DH mapping keys"));
    EXPECT_TRUE(log.contains("Using DH_get_2048_256"));
    Log::setLogLevel(LogLevel::info);
}

}  // namespace
}  // namespace kyrel::nfc
