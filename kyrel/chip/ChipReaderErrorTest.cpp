/*
 * Google Test cases that fix, character for character, the English texts of the three error types
 * and of statusWordText, including spacing quirks and empty inputs. They also check that the
 * single-case constructor rejects cases that carry values. For cases without values, what() and
 * printedForm() must match the case name. An installed localizer may change errorDescription() but
 * never value(). The localizer test changes process-wide state and restores it before it ends, so
 * the other tests see untranslated texts.
 */
#include "kyrel/chip/ChipReaderError.h"

#include <gtest/gtest.h>

#include "kyrel/chip/ResponseAPDU.h"

namespace kyrel::nfc {
namespace {

using C = ChipReaderError::Case;

TEST(ChipReaderError, CasesWithValues) {
    EXPECT_EQ(ChipReaderError::InvalidResponse("DG1", 0x61, 0x6A).value(),
              "InvalidResponse in DG1. Expected: 61 Actual: 6A");
    // The tag text pads to two hex digits but never truncates, so 5 becomes "05" and 0x100 becomes
    // "100".
    EXPECT_EQ(ChipReaderError::InvalidResponse("COM", 5, 0x100).value(),
              "InvalidResponse in COM. Expected: 05 Actual: 100");
    // The status words do not appear in value(), only the text. With no localizer installed,
    // errorDescription() returns that same text.
    EXPECT_EQ(ChipReaderError::ResponseError("Tag connection lost", 0x6A, 0x82).value(),
              "Tag connection lost");
    EXPECT_EQ(ChipReaderError::ResponseError("Tag connection lost", 1, 2).errorDescription(),
              "Tag connection lost");
    EXPECT_EQ(ChipReaderError::PACEError("Step2GM", "Unable to get public key from mapping key").value(),
              "PACEError (Step2GM) - Unable to get public key from mapping key");
    // Empty parts keep the surrounding punctuation and spaces.
    EXPECT_EQ(ChipReaderError::PACEError("", "").value(), "PACEError () - ");
    EXPECT_EQ(ChipReaderError::InvalidDataPassed("x").value(), "Invalid data passed - x");
    EXPECT_EQ(ChipReaderError::NotYetSupported("PACE not supported").value(),
              "Not yet supported - PACE not supported");
    EXPECT_EQ(ChipReaderError::Unknown(std::string()).value(), "Unknown error: ");
    // The ChipReaderError temporary binds to the const std::exception& overload, which wraps its
    // description; here that is the case name.
    EXPECT_EQ(ChipReaderError::Unknown(ChipReaderError(C::UserCanceled)).value(),
              "Unknown error: UserCanceled");
}

TEST(ChipReaderError, CasesWithoutValuesUseTheirNames) {
    // Pairs each case without values, from UnexpectedError on, with its expected name.
    const std::pair<C, const char*> cases[] = {
        {C::UnexpectedError, "UnexpectedError"},
        {C::NFCNotSupported, "NFCNotSupported"},
        {C::NoConnectedTag, "NoConnectedTag"},
        {C::D087Malformed, "D087Malformed"},
        {C::InvalidResponseChecksum, "InvalidResponseChecksum"},
        {C::MissingMandatoryFields, "MissingMandatoryFields"},
        {C::CannotDecodeASN1Length, "CannotDecodeASN1Length"},
        {C::InvalidASN1Value, "InvalidASN1Value"},
        {C::UnableToProtectAPDU, "UnableToProtectAPDU"},
        {C::UnableToUnprotectAPDU, "UnableToUnprotectAPDU"},
        {C::UnsupportedDataGroup, "UnsupportedDataGroup"},
        {C::DataGroupNotRead, "DataGroupNotRead"},
        {C::UnknownTag, "UnknownTag"},
        {C::UnknownImageFormat, "UnknownImageFormat"},
        {C::NotImplemented, "NotImplemented"},
        {C::TagNotValid, "TagNotValid"},
        {C::ConnectionError, "ConnectionError"},
        {C::UserCanceled, "UserCanceled"},
        {C::InvalidMRZKey, "InvalidMRZKey"},
        {C::MoreThanOneTagFound, "MoreThanOneTagFound"},
        {C::InvalidHashAlgorithmSpecified, "InvalidHashAlgorithmSpecified"},
        {C::UnsupportedCipherAlgorithm, "UnsupportedCipherAlgorithm"},
        {C::UnsupportedMappingType, "UnsupportedMappingType"},
        {C::ChipAuthenticationFailed, "ChipAuthenticationFailed"},
    };
    // For these cases value(), what() and printedForm() must all give the bare name.
    for (const auto& [c, text] : cases) {
        ChipReaderError e(c);
        EXPECT_EQ(e.value(), text);
        EXPECT_STREQ(e.what(), text);
        EXPECT_EQ(e.printedForm(), text);
    }
    // ResponseError carries values, so the single-case constructor must refuse it.
    EXPECT_THROW(ChipReaderError{C::ResponseError}, std::invalid_argument);  // braces: not a declaration
}

TEST(ChipReaderError, OtherErrorTexts) {
    using O = OpenSSLError::Case;
    const std::pair<O, const char*> openssl[] = {
        {O::UnableToGetX509CertificateFromPKCS7, "Unable to read the SOD PKCS7 Certificate. d"},
        {O::UnableToVerifyX509CertificateForSOD, "Unable to verify the SOD X509 certificate. d"},
        {O::VerifyAndReturnSODEncapsulatedData, "Unable to verify the SOD Datagroup hashes. d"},
        {O::UnableToReadECPublicKey, "Unable to read ECDSA Public key  d!"},
        {O::UnableToExtractSignedDataFromPKCS7, "Unable to extract Signer data from PKCS7  d!"},
        {O::VerifySignedAttributes, "Unable to Verify the SOD SignedAttributes  d!"},
        {O::UnableToParseASN1, "Unable to parse ASN1  d!"},
        {O::UnableToDecryptRSASignature, "DatUnable to decrypt RSA Signature d!"},
    };
    // Each OpenSSL case is built with detail "d". With no localizer, errorDescription() equals the
    // composed text, double spaces and exclamation marks included.
    for (const auto& [c, text] : openssl) EXPECT_EQ(OpenSSLError(c, "d").errorDescription(), text);
    // An empty detail still keeps the two spaces and the closing "!".
    EXPECT_EQ(OpenSSLError(O::UnableToParseASN1, "").text(), "Unable to parse ASN1  !");

    using P = PassiveAuthenticationError::Case;
    EXPECT_EQ(PassiveAuthenticationError(P::UnableToParseSODHashes, "d").text(),
              "Unable to parse the SOD Datagroup hashes. d");
    EXPECT_EQ(PassiveAuthenticationError(P::InvalidDataGroupHash, "d").text(),
              "DataGroup hash not present or didn't match  d!");
    EXPECT_EQ(PassiveAuthenticationError(P::SODMissing, "d").text(),
              "DataGroup SOD not present or not read  d!");
}

TEST(ChipReaderError, HostTranslationChangesOnlyTheDescription) {
    // The localizer returns an empty string for every other key, which localizedErrorText treats
    // as no translation.
    setErrorLocalizer(
        [](const std::string& key) { return key == "UserCanceled" ? "Abgebrochen" : std::string(); });
    ChipReaderError e(C::UserCanceled);
    EXPECT_EQ(e.errorDescription(), "Abgebrochen");
    // value() bypasses the localizer entirely.
    EXPECT_EQ(e.value(), "UserCanceled");
    EXPECT_EQ(ChipReaderError(C::InvalidMRZKey).errorDescription(), "InvalidMRZKey");
    // Resets the global hook. The same object then reports English again, because translation
    // happens on each errorDescription() call and not at construction.
    setErrorLocalizer(nullptr);
    EXPECT_EQ(e.errorDescription(), "UserCanceled");
}

TEST(StatusWords, Texts) {
    // Each row gives SW1, SW2 and the text statusWordText must return. Rows with SW1 0x6C or 0x61
    // expect SW2 inserted in decimal, so 0x10 becomes 16 and 0xFF becomes 255. Both 0x64 rows,
    // with SW2 0x00 and 0x01, expect the same text. The last five rows expect the generic form
    // with uppercase two-digit hex and a trailing space.
    const std::tuple<int, int, const char*> rows[] = {
        {0x62, 0x00, "No information given"},
        {0x62, 0x81, "Part of returned data may be corrupted"},
        {0x62, 0x82, "End of file/record reached before reading Le bytes"},
        {0x62, 0x83, "Selected file invalidated"},
        {0x62, 0x84, "FCI not formatted according to ISO7816-4 section 5.1.5"},
        {0x63, 0x0C, "Counter provided by X (valued from 0 to 15) (exact meaning depending on the command)"},
        {0x63, 0x81, "File filled up by the last write"},
        {0x63, 0x82, "Card Key not supported"},
        {0x63, 0x83, "Reader Key not supported"},
        {0x63, 0x84, "Plain transmission not supported"},
        {0x63, 0x85, "Secured Transmission not supported"},
        {0x63, 0x86, "Volatile memory not available"},
        {0x63, 0x87, "Non Volatile memory not available"},
        {0x63, 0x88, "Key number not valid"},
        {0x63, 0x89, "Key length is not correct"},
        {0x65, 0x00, "No information given"},
        {0x65, 0x81, "Memory failure"},
        {0x67, 0x00, "Wrong length"},
        {0x68, 0x00, "No information given"},
        {0x68, 0x81, "Logical channel not supported"},
        {0x68, 0x82, "Secure messaging not supported"},
        {0x68, 0x83, "Last command of the chain expected"},
        {0x68, 0x84, "Command chaining not supported"},
        {0x69, 0x00, "No information given"},
        {0x69, 0x81, "Command incompatible with file structure"},
        {0x69, 0x82, "Security status not satisfied"},
        {0x69, 0x83, "Authentication method blocked"},
        {0x69, 0x84, "Referenced data invalidated"},
        {0x69, 0x85, "Conditions of use not satisfied"},
        {0x69, 0x86, "Command not allowed (no current EF)"},
        {0x69, 0x87, "Expected SM data objects missing"},
        {0x69, 0x88, "SM data objects incorrect"},
        {0x6A, 0x00, "No information given"},
        {0x6A, 0x80, "Incorrect parameters in the data field"},
        {0x6A, 0x81, "Function not supported"},
        {0x6A, 0x82, "File not found"},
        {0x6A, 0x83, "Record not found"},
        {0x6A, 0x84, "Not enough memory space in the file"},
        {0x6A, 0x85, "Lc inconsistent with TLV structure"},
        {0x6A, 0x86, "Incorrect parameters P1-P2"},
        {0x6A, 0x87, "Lc inconsistent with P1-P2"},
        {0x6A, 0x88, "Referenced data not found"},
        {0x6B, 0x00, "Wrong parameter(s) P1-P2]"},
        {0x6D, 0x00, "Instruction code not supported or invalid"},
        {0x6E, 0x00, "Class not supported"},
        {0x6F, 0x00, "No precise diagnosis"},
        {0x90, 0x00, "Success"},
        {0x6C, 0x10, "Wrong length Le: SW2 indicates the exact length - (exact length :16)"},
        {0x6C, 0x00, "Wrong length Le: SW2 indicates the exact length - (exact length :0)"},
        {0x6C, 0xFF, "Wrong length Le: SW2 indicates the exact length - (exact length :255)"},
        {0x64, 0x01, "State of non-volatile memory unchanged (SW2=00, other values are RFU)"},
        {0x64, 0x00, "State of non-volatile memory unchanged (SW2=00, other values are RFU)"},
        {0x61, 0x10,
         "SW2 indicates the number of response bytes still available - (16 bytes still available)"},
        {0x63, 0xC2, "Unknown error - sw1: 0x63, sw2 - 0xC2 "},
        {0x6A, 0x8A, "Unknown error - sw1: 0x6A, sw2 - 0x8A "},
        {0x66, 0x00, "Unknown error - sw1: 0x66, sw2 - 0x00 "},
        {0x6F, 0x01, "Unknown error - sw1: 0x6F, sw2 - 0x01 "},
        {0x91, 0x00, "Unknown error - sw1: 0x91, sw2 - 0x00 "},
    };
    // On failure the pair is streamed in hex to identify the failing row.
    for (const auto& [sw1, sw2, text] : rows)
        EXPECT_EQ(statusWordText(static_cast<std::uint8_t>(sw1), static_cast<std::uint8_t>(sw2)), text)
            << std::hex << sw1 << " " << sw2;
    // A response built from empty data with 0x90 0x00 must keep its data empty.
    EXPECT_TRUE(ResponseAPDU(Bytes{}, 0x90, 0x00).data.empty());
}

}  // namespace
}  // namespace kyrel::nfc
