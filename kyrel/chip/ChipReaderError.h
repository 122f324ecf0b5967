#pragma once
// The error types of the chip side and their fixed English texts. The texts
// are an interface: the reading sequence and the NFC step compare them word
// for word to decide recovery and error codes.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace kyrel::nfc {

/// Replaces the host translation of error descriptions (the text is the key;
/// an empty result or no localizer keeps the English text). Thread-safe.
using ErrorLocalizer = std::function<std::string(const std::string& key)>;
void setErrorLocalizer(ErrorLocalizer localizer);
std::string localizedErrorText(const std::string& key);

class ChipReaderError : public std::exception {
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

    /// A case without values (throws std::invalid_argument for a case that carries values).
    explicit ChipReaderError(Case c);

    static ChipReaderError ResponseError(std::string text, std::uint8_t sw1, std::uint8_t sw2);
    /// `dataGroupName` is the group's name ("COM", "DG1", ...).
    static ChipReaderError InvalidResponse(std::string dataGroupName, std::int64_t expectedTag,
                                           std::int64_t actualTag);
    static ChipReaderError PACEError(std::string step, std::string reason);
    static ChipReaderError InvalidDataPassed(std::string text);
    static ChipReaderError NotYetSupported(std::string text);
    /// Wraps any other error by its localized description.
    static ChipReaderError Unknown(std::string wrappedDescription);
    static ChipReaderError Unknown(const std::exception& wrapped);

    Case errorCase() const { return case_; }
    /// The case's fixed English text.
    std::string value() const;
    /// `value()` through the host translation.
    std::string errorDescription() const;
    std::string localizedDescription() const { return errorDescription(); }
    /// The printed form: the case name, then its values in parentheses.
    std::string printedForm() const;
    static std::string caseName(Case c);

    std::uint8_t sw1() const { return sw1_; }
    std::uint8_t sw2() const { return sw2_; }
    /// The first carried text (status text, PACE step, passed text, wrapped description).
    const std::string& text() const { return text_; }
    const std::string& reason() const { return text2_; }
    std::int64_t expectedTag() const { return expected_; }
    std::int64_t actualTag() const { return actual_; }

    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const ChipReaderError& other) const {
        return case_ == other.case_ && text_ == other.text_ && text2_ == other.text2_ && sw1_ == other.sw1_ &&
               sw2_ == other.sw2_ && expected_ == other.expected_ && actual_ == other.actual_;
    }

  private:
    ChipReaderError(Case c, std::string text, std::string text2);
    Case case_;
    std::string text_;
    std::string text2_;
    std::uint8_t sw1_ = 0;
    std::uint8_t sw2_ = 0;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
    std::string what_;
};

class OpenSSLError : public std::exception {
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
    OpenSSLError(Case c, std::string detail);
    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    /// The composed English text.
    std::string text() const;
    std::string errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    Case case_;
    std::string detail_;
    std::string what_;
};

class PassiveAuthenticationError : public std::exception {
  public:
    enum class Case { UnableToParseSODHashes, InvalidDataGroupHash, SODMissing };
    PassiveAuthenticationError(Case c, std::string detail);
    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    std::string text() const;
    std::string errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    Case case_;
    std::string detail_;
    std::string what_;
};

}  // namespace kyrel::nfc
