#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {
namespace {

const char* simpleName(ChipReaderError::Case kind) {
    using K = ChipReaderError::Case;
    switch (kind) {
        case K::UnexpectedError:
            return "UnexpectedError";
        case K::NFCNotSupported:
            return "NFCNotSupported";
        case K::NoConnectedTag:
            return "NoConnectedTag";
        case K::D087Malformed:
            return "D087Malformed";
        case K::InvalidResponseChecksum:
            return "InvalidResponseChecksum";
        case K::MissingMandatoryFields:
            return "MissingMandatoryFields";
        case K::CannotDecodeASN1Length:
            return "CannotDecodeASN1Length";
        case K::InvalidASN1Value:
            return "InvalidASN1Value";
        case K::UnableToProtectAPDU:
            return "UnableToProtectAPDU";
        case K::UnableToUnprotectAPDU:
            return "UnableToUnprotectAPDU";
        case K::UnsupportedDataGroup:
            return "UnsupportedDataGroup";
        case K::DataGroupNotRead:
            return "DataGroupNotRead";
        case K::UnknownTag:
            return "UnknownTag";
        case K::UnknownImageFormat:
            return "UnknownImageFormat";
        case K::NotImplemented:
            return "NotImplemented";
        case K::TagNotValid:
            return "TagNotValid";
        case K::ConnectionError:
            return "ConnectionError";
        case K::UserCanceled:
            return "UserCanceled";
        case K::InvalidMRZKey:
            return "InvalidMRZKey";
        case K::MoreThanOneTagFound:
            return "MoreThanOneTagFound";
        case K::InvalidHashAlgorithmSpecified:
            return "InvalidHashAlgorithmSpecified";
        case K::UnsupportedCipherAlgorithm:
            return "UnsupportedCipherAlgorithm";
        case K::UnsupportedMappingType:
            return "UnsupportedMappingType";
        case K::ChipAuthenticationFailed:
            return "ChipAuthenticationFailed";
        default:
            return "UnexpectedError";
    }
}

std::string composed(OpenSSLError::Case kind, const std::string& d) {
    using K = OpenSSLError::Case;
    switch (kind) {
        case K::UnableToGetX509CertificateFromPKCS7:
            return "Unable to read the SOD PKCS7 Certificate. " + d;
        case K::UnableToVerifyX509CertificateForSOD:
            return "Unable to verify the SOD X509 certificate. " + d;
        case K::VerifyAndReturnSODEncapsulatedData:
            return "Unable to verify the SOD Datagroup hashes. " + d;
        case K::UnableToReadECPublicKey:
            return "Unable to read ECDSA Public key  " + d + "!";
        case K::UnableToExtractSignedDataFromPKCS7:
            return "Unable to extract Signer data from PKCS7  " + d + "!";
        case K::VerifySignedAttributes:
            return "Unable to Verify the SOD SignedAttributes  " + d + "!";
        case K::UnableToParseASN1:
            return "Unable to parse ASN1  " + d + "!";
        case K::UnableToDecryptRSASignature:
            return "DatUnable to decrypt RSA Signature " + d + "!";
    }
    return d;
}

}  // namespace

ChipReaderError::ChipReaderError(Case kind) : ChipReaderError(kind, simpleName(kind)) {}

OpenSSLError::OpenSSLError(Case kind, std::string detail)
    : std::runtime_error(composed(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

}  // namespace kyrel::nfc
