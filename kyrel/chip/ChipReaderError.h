#pragma once
// Errors of the chip side. Each case has one fixed English text; callers
// compare cases, the texts go to the log.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kyrel::nfc {

class ChipReaderError : public std::runtime_error {
  public:
    enum class Case {
        ResponseError,
        InvalidResponse,
        PACEError,
        InvalidDataPassed,
        NotYetSupported,
        Unknown,
        UnexpectedError,
        NFCNotSupported,
        NoConnectedTag,
        D087Malformed,
        InvalidResponseChecksum,
        MissingMandatoryFields,
        CannotDecodeASN1Length,
        InvalidASN1Value,
        UnableToProtectAPDU,
        UnableToUnprotectAPDU,
        UnsupportedDataGroup,
        DataGroupNotRead,
        UnknownTag,
        UnknownImageFormat,
        NotImplemented,
        TagNotValid,
        ConnectionError,
        UserCanceled,
        InvalidMRZKey,
        MoreThanOneTagFound,
        InvalidHashAlgorithmSpecified,
        UnsupportedCipherAlgorithm,
        UnsupportedMappingType,
        ChipAuthenticationFailed,
    };

    explicit ChipReaderError(Case kind);
    ChipReaderError(Case kind, std::string value)
        : std::runtime_error(value), kind_(kind), value_(std::move(value)) {}

    static ChipReaderError ResponseError(std::string text, std::uint8_t sw1, std::uint8_t sw2) {
        ChipReaderError e(Case::ResponseError, std::move(text));
        e.sw1_ = sw1;
        e.sw2_ = sw2;
        return e;
    }
    static ChipReaderError PACEError(const std::string& step, const std::string& reason) {
        return {Case::PACEError, "PACEError (" + step + ") - " + reason};
    }
    static ChipReaderError InvalidDataPassed(const std::string& text) {
        return {Case::InvalidDataPassed, "Invalid data passed - " + text};
    }
    static ChipReaderError NotYetSupported(const std::string& text) {
        return {Case::NotYetSupported, "Not yet supported - " + text};
    }

    Case errorCase() const { return kind_; }
    const std::string& value() const { return value_; }
    std::uint8_t sw1() const { return sw1_; }
    std::uint8_t sw2() const { return sw2_; }

  private:
    Case kind_;
    std::string value_;
    std::uint8_t sw1_ = 0;
    std::uint8_t sw2_ = 0;
};

class OpenSSLError : public std::runtime_error {
  public:
    enum class Case {
        UnableToGetX509CertificateFromPKCS7,
        UnableToVerifyX509CertificateForSOD,
        VerifyAndReturnSODEncapsulatedData,
        UnableToReadECPublicKey,
        UnableToExtractSignedDataFromPKCS7,
        VerifySignedAttributes,
        UnableToParseASN1,
        UnableToDecryptRSASignature,
    };

    OpenSSLError(Case kind, std::string detail);

    Case errorCase() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string errorDescription() const { return what(); }

  private:
    Case kind_;
    std::string detail_;
};

}  // namespace kyrel::nfc
