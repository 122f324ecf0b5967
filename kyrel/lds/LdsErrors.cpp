/*
 * Builds the text carried by the reader's error values. ChipReaderError's factories compose the
 * message from the case, and for a bad response they add the group name and both tags.
 * OpenSSLError and PassiveAuthenticationError put a fixed per-case prefix before the caller's
 * detail in their constructors. The text is built once, when the error is made, and what() later
 * returns it.
 */
#include "kyrel/lds/LdsErrors.h"

#include <cstdio>

namespace kyrel::nfc {

namespace {
// Formats a tag as upper-case hex with at least two digits, so 0x5F1F gives "5F1F" and 0x6 gives
// "06". A negative value is first converted to unsigned, so -1 prints as sixteen F digits, which
// still fits the 32-byte buffer.
std::string hex2(std::int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02llX", static_cast<unsigned long long>(v));
    return buf;
}
}  // namespace

ChipReaderError ChipReaderError::invalidResponse(DataGroupId id, std::int64_t expectedTag,
                                                 std::int64_t actualTag) {
    // The message names the group and both tags, e.g. expected 0x61 and actual 0x6C end in
    // "Expected: 61 Actual: 6C". The three fields are then set as well, so callers can inspect
    // them without parsing the text.
    ChipReaderError e(Case::InvalidResponse, "InvalidResponse in " + getName(id) + ". Expected: " +
                                                 hex2(expectedTag) + " Actual: " + hex2(actualTag));
    e.dataGroupId_ = id;
    e.expectedTag_ = expectedTag;
    e.actualTag_ = actualTag;
    return e;
}

ChipReaderError ChipReaderError::invalidDataPassed(std::string text) {
    return ChipReaderError(Case::InvalidDataPassed, "Invalid data passed - " + text);
}

// Errors made here keep the group at Unknown and both tags at 0. The text is the case's name,
// except for InvalidDataPassed, which gets the bare prefix that invalidDataPassed would extend.
ChipReaderError ChipReaderError::simple(Case c) {
    switch (c) {
        case Case::CannotDecodeASN1Length:
            return {c, "CannotDecodeASN1Length"};
        case Case::UnknownTag:
            return {c, "UnknownTag"};
        case Case::UnknownImageFormat:
            return {c, "UnknownImageFormat"};
        case Case::TagNotValid:
            return {c, "TagNotValid"};
        case Case::InvalidHashAlgorithmSpecified:
            return {c, "InvalidHashAlgorithmSpecified"};
        case Case::InvalidResponse:
            return {c, "InvalidResponse"};
        case Case::InvalidDataPassed:
            return {c, "Invalid data passed - "};
    }
    // Reached only for a value outside the seven enumerators; it gets an empty text.
    return {c, ""};
}

// The text is built from detail_ and not from the parameter, because the parameter has already
// been moved into detail_ by this point. A case outside the enum leaves text_ empty.
OpenSSLError::OpenSSLError(Case c, std::string detail) : case_(c), detail_(std::move(detail)) {
    switch (c) {
        case Case::UnableToGetX509CertificateFromPKCS7:
            text_ = "Unable to read the SOD PKCS7 Certificate. " + detail_;
            break;
        case Case::UnableToVerifyX509CertificateForSOD:
            text_ = "Unable to verify the SOD X509 certificate. " + detail_;
            break;
        case Case::VerifyAndReturnSODEncapsulatedData:
            text_ = "Unable to verify the SOD Datagroup hashes. " + detail_;
            break;
        case Case::UnableToReadECPublicKey:
            text_ = "Unable to read ECDSA Public key  " + detail_ + "!";
            break;
        case Case::UnableToExtractSignedDataFromPKCS7:
            text_ = "Unable to extract Signer data from PKCS7  " + detail_ + "!";
            break;
        case Case::VerifySignedAttributes:
            text_ = "Unable to Verify the SOD SignedAttributes  " + detail_ + "!";
            break;
        case Case::UnableToParseASN1:
            text_ = "Unable to parse ASN1  " + detail_ + "!";
            break;
        case Case::UnableToDecryptRSASignature:
            text_ = "DatUnable to decrypt RSA Signature " + detail_ + "!";
            break;
    }
}

PassiveAuthenticationError::PassiveAuthenticationError(Case c, std::string detail)
    : case_(c), detail_(std::move(detail)) {
    switch (c) {
        case Case::UnableToParseSODHashes:
            text_ = "Unable to parse the SOD Datagroup hashes. " + detail_;
            break;
        case Case::InvalidDataGroupHash:
            text_ = "DataGroup hash not present or didn't match  " + detail_ + "!";
            break;
        case Case::SODMissing:
            text_ = "DataGroup SOD not present or not read  " + detail_ + "!";
            break;
    }
}

}  // namespace kyrel::nfc
