/*
 * Runs passive authentication on models loaded from simulated documents and checks the outcome
 * flags and reported errors. Each test builds a SimulatedDocument with chosen SOD options, writes
 * its trust anchors to a TempFile, and loads a fresh model. It then calls verifyPassport with the
 * anchor location and a flag that picks the CMS path or the signed-attributes path. Most fault
 * cases run both paths. The last test reruns several faulty paths at verbose level and checks that
 * the captured log holds none of the document's secrets.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/X509Wrapper.h"

#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/testsupport/PassportTestSupport.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc {
namespace {

using simchip::AaDigest;
using simchip::DocumentOptions;
using simchip::SimulatedDocument;
using testing::loadModel;
using testing::TempFile;

// True when any error's description contains the fragment, so a test can look for one message
// without fixing the full text or the order of the errors.
bool hasError(const NFCPassportModel& model, const std::string& fragment) {
    for (const auto& error : model.verificationErrors()) {
        if (describe(error).find(fragment) != std::string::npos) return true;
    }
    return false;
}

// Joins every error description, one per line, and is streamed into failing expectations so the
// failure output shows all the errors.
std::string allErrors(const NFCPassportModel& model) {
    std::string text;
    for (const auto& error : model.verificationErrors()) text += describe(error) + "\n";
    return text;
}

// One parameter set: the digest the SOD is built with, and the path flag handed to verifyPassport.
struct GenuineCase {
    AaDigest digest;
    bool useCms;
};

class GenuineDocument : public ::testing::TestWithParam<GenuineCase> {};

TEST_P(GenuineDocument, PassesEveryStep) {
    DocumentOptions options;
    options.sod.digest = GetParam().digest;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    auto model = loadModel(document);

    model->verifyPassport(anchors.path(), GetParam().useCms);

    EXPECT_TRUE(model->verificationErrors().empty()) << allErrors(*model);
    EXPECT_TRUE(model->passportCorrectlySigned());
    EXPECT_EQ(model->certificateChainStatus(), PassportAuthenticationStatus::success);
    EXPECT_TRUE(model->documentSigningCertificateVerified());
    EXPECT_TRUE(model->passportDataNotTampered());
    ASSERT_NE(model->documentSigningCertificate(), nullptr);
    ASSERT_NE(model->countrySigningCertificate(), nullptr);
    // The country certificate the model found must be the shared test PKI's CSCA, which holds only
    // because a default document is issued under that PKI.
    EXPECT_EQ(X509_cmp(model->countrySigningCertificate()->cert(),
                       simchip::TestPki::shared().cscaCertificate.get()),
              0);
    // Each listed group must have a hash entry that matches. COM is read but must never get an
    // entry.
    for (DataGroupId id : {DataGroupId::DG1, DataGroupId::DG2, DataGroupId::DG7, DataGroupId::DG11,
                           DataGroupId::DG12, DataGroupId::DG15}) {
        ASSERT_TRUE(model->dataGroupHashes().count(id)) << getName(id);
        EXPECT_TRUE(model->dataGroupHashes().at(id).match);
    }
    EXPECT_FALSE(model->dataGroupHashes().count(DataGroupId::COM));
}

// Seven cases. SHA1 runs only with the signed-attributes path.
INSTANTIATE_TEST_SUITE_P(
    Digests, GenuineDocument,
    ::testing::Values(GenuineCase{AaDigest::SHA256, true}, GenuineCase{AaDigest::SHA256, false},
                      GenuineCase{AaDigest::SHA384, true}, GenuineCase{AaDigest::SHA384, false},
                      GenuineCase{AaDigest::SHA512, true}, GenuineCase{AaDigest::SHA512, false},
                      GenuineCase{AaDigest::SHA1, false}));

TEST(PassiveAuthentication, RsaDocumentSignerPasses) {
    // A separate RSA-2048 PKI replaces the shared one, with no active authentication key. Each
    // pass loads a fresh model so nothing from the previous pass carries over.
    auto pki = simchip::TestPki::create(simchip::KeyKind::Rsa2048);
    DocumentOptions options;
    options.pki = &pki;
    options.activeAuthenticationKey = simchip::AaKeyKind::None;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    for (bool cms : {true, false}) {
        auto model = loadModel(document);
        model->verifyPassport(anchors.path(), cms);
        EXPECT_TRUE(model->passportCorrectlySigned() && model->passportDataNotTampered())
            << allErrors(*model);
    }
}

TEST(PassiveAuthentication, TamperedDataGroupFailsTheHashCheck) {
    auto document = SimulatedDocument::build();
    // Flipping the low bit of DG1's last byte changes its hash but not the SOD. The signature and
    // the chain still pass, and only DG1 mismatches.
    document.files[simchip::documentFile::dataGroup(1)].back() ^= 0x01;  // one MRZ character changed
    TempFile anchors(document.trustAnchorsPem);
    auto model = loadModel(document);

    model->verifyPassport(anchors.path(), true);

    EXPECT_TRUE(model->passportCorrectlySigned());
    EXPECT_TRUE(model->documentSigningCertificateVerified());
    EXPECT_FALSE(model->passportDataNotTampered());
    EXPECT_FALSE(model->dataGroupHashes().at(DataGroupId::DG1).match);
    EXPECT_TRUE(model->dataGroupHashes().at(DataGroupId::DG2).match);
    ASSERT_EQ(model->verificationErrors().size(), 1u) << allErrors(*model);
    const auto& error = std::get<PassiveAuthenticationError>(model->verificationErrors()[0]);
    EXPECT_EQ(error.errorCase(), PassiveAuthenticationError::Case::InvalidDataGroupHash);
    // rfind at position 0 returning 0 is a prefix check on the detail text.
    EXPECT_EQ(error.detail().rfind("DG1 invalid hash:\n  SOD hash:", 0), 0u);
}

TEST(PassiveAuthentication, GroupMissingFromSodIsReported) {
    DocumentOptions options;
    options.sod.groupsLeftOut = {11};
    auto document = SimulatedDocument::build(options);
    auto model = loadModel(document);

    // With no anchor location the chain step is skipped, so the missing DG11 is the only error.
    model->verifyPassport(std::nullopt, true);

    EXPECT_FALSE(model->passportDataNotTampered());
    EXPECT_FALSE(model->dataGroupHashes().count(DataGroupId::DG11));
    ASSERT_EQ(model->verificationErrors().size(), 1u);
    EXPECT_EQ(std::get<PassiveAuthenticationError>(model->verificationErrors()[0]).detail(),
              "DataGroup DG11 is missing!\n");
}

TEST(PassiveAuthentication, WrongTrustAnchorFailsTheChain) {
    auto document = SimulatedDocument::build();
    // An independently created PKI whose anchors cannot validate this document's chain.
    auto otherPki = simchip::TestPki::create();
    TempFile anchors(otherPki.trustAnchorsPem());
    auto model = loadModel(document);

    model->verifyPassport(anchors.path(), true);

    EXPECT_FALSE(model->passportCorrectlySigned());
    EXPECT_EQ(model->certificateChainStatus(), PassportAuthenticationStatus::failed);
    EXPECT_EQ(model->countrySigningCertificate(), nullptr);
    EXPECT_TRUE(hasError(*model, "Verification of certificate failed - errorCode ")) << allErrors(*model);
    // A failed chain leaves the data-integrity result untouched.
    EXPECT_TRUE(model->passportDataNotTampered());
}

TEST(PassiveAuthentication, NoTrustAnchorsIsNotDoneNeverPassed) {
    auto document = SimulatedDocument::build();
    // An empty anchor file acts like no location at all: the chain stays notDone, not failed.
    TempFile empty("");
    for (const std::optional<std::string>& location :
         {std::optional<std::string>(), std::optional(empty.path())}) {
        auto model = loadModel(document);
        model->verifyPassport(location, true);
        EXPECT_FALSE(model->passportCorrectlySigned());
        EXPECT_EQ(model->certificateChainStatus(), PassportAuthenticationStatus::notDone);
        EXPECT_EQ(model->countrySigningCertificate(), nullptr);
        EXPECT_TRUE(model->passportDataNotTampered());
    }
}

TEST(PassiveAuthentication, SodWithoutCertificateFails) {
    DocumentOptions options;
    // The SOD carries no certificates, so neither path finds a signer certificate.
    options.sod.includeCertificates = false;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    for (bool cms : {true, false}) {
        auto model = loadModel(document);
        model->verifyPassport(anchors.path(), cms);
        EXPECT_FALSE(model->passportCorrectlySigned());
        EXPECT_FALSE(model->documentSigningCertificateVerified());
        EXPECT_FALSE(model->passportDataNotTampered());
        EXPECT_EQ(model->documentSigningCertificate(), nullptr);
        EXPECT_TRUE(hasError(*model, "No certificate found in the SOD")) << allErrors(*model);
    }
}

// A SOD signed by a self-made key that carries the genuine signer certificate
// first: the chain of the certificate that actually signed must be checked.
TEST(PassiveAuthentication, SignerOtherThanFirstCertificateIsNotTrusted) {
    DocumentOptions options;
    options.sod.rogueSigner = true;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    for (bool cms : {true, false}) {
        auto model = loadModel(document);
        model->verifyPassport(anchors.path(), cms);
        EXPECT_FALSE(model->passportCorrectlySigned()) << (cms ? "CMS" : "signed attributes");
        EXPECT_EQ(model->certificateChainStatus(), PassportAuthenticationStatus::failed);
        ASSERT_NE(model->documentSigningCertificate(), nullptr);
        // Shows that the model reports the certificate that actually signed, not the genuine
        // signer certificate the SOD carries.
        EXPECT_NE(X509_cmp(model->documentSigningCertificate()->cert(),
                           simchip::TestPki::shared().documentSignerCertificate.get()),
                  0);
        EXPECT_TRUE(hasError(*model, "Unable to verify the SOD X509 certificate.")) << allErrors(*model);
    }
}

TEST(PassiveAuthentication, BadSignatureWithMatchingHashesIsAnError) {
    DocumentOptions options;
    options.sod.corruptSignature = true;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    for (bool cms : {true, false}) {
        auto model = loadModel(document);
        model->verifyPassport(anchors.path(), cms);
        EXPECT_FALSE(model->documentSigningCertificateVerified());
        EXPECT_FALSE(model->passportDataNotTampered());
        EXPECT_FALSE(model->passportCorrectlySigned());
        // Every data-group hash matches, yet integrity still fails, because the signature over the
        // hash list does not verify.
        EXPECT_TRUE(model->dataGroupHashes().at(DataGroupId::DG1).match);
        EXPECT_TRUE(hasError(*model, "Unable to verify the SOD Datagroup hashes.")) << allErrors(*model);
    }
}

// A data group and its listed hash swapped together under the genuine signature: the signed
// attributes no longer digest the list the SOD carries.
TEST(PassiveAuthentication, AHashListChangedUnderItsSignatureIsAnError) {
    DocumentOptions options;
    options.sod.dg1ReplacedAfterSigning = true;
    auto document = SimulatedDocument::build(options);
    TempFile anchors(document.trustAnchorsPem);
    for (bool cms : {true, false}) {
        SCOPED_TRACE(cms ? "CMS" : "signed attributes");
        auto model = loadModel(document);
        model->verifyPassport(anchors.path(), cms);
        // DG1 matches because the data and its listed hash were replaced together. Only the
        // signature check catches the change.
        EXPECT_TRUE(model->dataGroupHashes().at(DataGroupId::DG1).match);
        EXPECT_FALSE(model->documentSigningCertificateVerified());
        EXPECT_FALSE(model->passportDataNotTampered());
        EXPECT_FALSE(model->passportCorrectlySigned());
        EXPECT_TRUE(hasError(*model, "Unable to verify the SOD Datagroup hashes.")) << allErrors(*model);
    }
}

TEST(PassiveAuthentication, MissingSodGivesOneErrorPerStep) {
    auto document = SimulatedDocument::build();
    // With an anchor location the missing SOD is reported twice, once per step. Without a location
    // only one error remains.
    document.files.erase(simchip::documentFile::kSod);
    TempFile anchors(document.trustAnchorsPem);
    auto model = loadModel(document);
    model->verifyPassport(anchors.path(), true);
    ASSERT_EQ(model->verificationErrors().size(), 2u);
    for (const auto& error : model->verificationErrors()) {
        EXPECT_EQ(describe(error), "DataGroup SOD not present or not read  No SOD found!");
    }

    auto withoutLocation = loadModel(document);
    withoutLocation->verifyPassport(std::nullopt, true);
    EXPECT_EQ(withoutLocation->verificationErrors().size(), 1u);
    EXPECT_FALSE(withoutLocation->passportDataNotTampered());
}

TEST(PassiveAuthentication, HashesForDataGroupsCoverTheBody) {
    auto document = SimulatedDocument::build();
    auto model = loadModel(document);
    // The algorithm name is matched case-sensitively: lowercase yields an empty map.
    EXPECT_TRUE(model->getHashesForDatagroups("sha256").empty());
    auto hashes = model->getHashesForDatagroups("SHA256");
    const auto& dg1 = model->getDataGroup(DataGroupId::DG1);
    // The hash covers the group's body only, and there is one entry per group read.
    EXPECT_EQ(hashes.at(DataGroupId::DG1), crypto::sha256(dg1->body()));
    EXPECT_EQ(hashes.size(), model->dataGroupsRead().size());
}

}  // namespace
}  // namespace kyrel::nfc

namespace kyrel::nfc {
namespace {

// A full verification at the most verbose level writes no personal data,
// challenge or signature to the log.
TEST(PassiveAuthentication, LogsHoldNoPersonalDataOrSecrets) {
    // Verbose level is set before the capture starts, and it is restored to info before the
    // checks.
    Log::setLogLevel(LogLevel::verbose);
    kyrel::testing::LogCapture capture;
    simchip::DocumentOptions options;
    // The missing group and the flipped DG1 byte make the error paths log too. The check below
    // that HASH ERRORS appears confirms they ran.
    options.sod.groupsLeftOut = {11};
    auto document = simchip::SimulatedDocument::build(options);
    document.files[simchip::documentFile::dataGroup(1)].back() ^= 0x01;
    testing::TempFile anchors(document.trustAnchorsPem);
    auto model = testing::loadModel(document);
    // A fixed eight-byte challenge. The simulated document signs it the way the chip would answer.
    Bytes challenge = {0xC4, 0x11, 0x9A, 0x3E, 0x70, 0x05, 0xB2, 0x6D};
    Bytes signature = document.internalAuthenticate(challenge);
    model->verifyActiveAuthentication(challenge, signature);
    model->verifyPassport(anchors.path(), true);
    // The dump and the rebuilt model also run while the log is captured.
    NFCPassportModel rebuilt(model->dumpPassportData({DataGroupId::DG1, DataGroupId::DG15}, true));
    Log::setLogLevel(LogLevel::info);

    EXPECT_TRUE(capture.contains("HASH ERRORS - "));
    // Both hex forms toHex produces for the challenge are checked, along with the first eight
    // signature bytes.
    for (const std::string& secret :
         {std::string("ERIKSSON"), std::string("L898902C"), std::string("740812"), toHex(challenge, true),
          toHex(challenge, false), toHex(ByteView(signature).first(8), true)}) {
        EXPECT_FALSE(capture.contains(secret)) << secret;
    }
}

}  // namespace
}  // namespace kyrel::nfc
