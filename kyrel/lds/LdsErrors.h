/*
 * Declares three exception types, one per error source: chip and parsing failures, OpenSSL
 * failures, and passive-authentication failures. Each keeps a case enum for callers to branch on,
 * plus a text that is composed when the object is made. what() returns a pointer into that stored
 * text, so it neither allocates nor throws.
 */
#pragma once

// Error values thrown by the LDS parsers and recorded by passive authentication.
// These mirror the reader's error types; the reader's own definitions replace
// this header once they are available.

#include <cstdint>
#include <exception>
#include <string>

#include "kyrel/lds/DataGroupId.h"

namespace kyrel::nfc {

// Made only through the three static factories, because the constructor is private. Only
// invalidResponse fills the group and tag fields.
class ChipReaderError : public std::exception {
  public:
    enum class Case {
        InvalidResponse,
        InvalidDataPassed,
        CannotDecodeASN1Length,
        UnknownTag,
        UnknownImageFormat,
        TagNotValid,
        InvalidHashAlgorithmSpecified,
    };

    static ChipReaderError invalidResponse(DataGroupId id, std::int64_t expectedTag, std::int64_t actualTag);
    static ChipReaderError invalidDataPassed(std::string text);
    static ChipReaderError simple(Case c);

    Case kind() const { return case_; }
    DataGroupId dataGroupId() const { return dataGroupId_; }
    std::int64_t expectedTag() const { return expectedTag_; }
    std::int64_t actualTag() const { return actualTag_; }
    // The case's fixed English text.
    const std::string& value() const { return value_; }
    // The pointer refers into value_ and stays valid only while this error object lives.
    const char* what() const noexcept override { return value_.c_str(); }

  private:
    ChipReaderError(Case c, std::string value) : case_(c), value_(std::move(value)) {}
    Case case_;
    std::string value_;
    // Defaults that every error except one made by invalidResponse keeps.
    DataGroupId dataGroupId_ = DataGroupId::Unknown;
    std::int64_t expectedTag_ = 0;
    std::int64_t actualTag_ = 0;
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
    // The detail is kept on its own and also inside the composed text that errorDescription and
    // what return.
    OpenSSLError(Case c, std::string detail);
    Case kind() const { return case_; }
    const std::string& detail() const { return detail_; }
    const std::string& errorDescription() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    Case case_;
    std::string detail_;
    std::string text_;
};

class PassiveAuthenticationError : public std::exception {
  public:
    enum class Case { UnableToParseSODHashes, InvalidDataGroupHash, SODMissing };
    // As with OpenSSLError, the text is a per-case prefix followed by the detail.
    PassiveAuthenticationError(Case c, std::string detail);
    Case kind() const { return case_; }
    const std::string& detail() const { return detail_; }
    const std::string& errorDescription() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    Case case_;
    std::string detail_;
    std::string text_;
};

}  // namespace kyrel::nfc
