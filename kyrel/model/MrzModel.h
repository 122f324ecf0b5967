#pragma once
// The machine-readable zone of an identity document as the SDK carries it, and the envelope of
// the API v1 MRZ answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// Six fields are required (document number, birth and expiry dates, each with its check digit):
/// they make up the chip access data. Values are carried exactly as the producer gives them.
struct MrzModel {
    std::optional<std::string> value;
    std::optional<std::string> mrzFullName;
    std::optional<std::string> mrzidNumber;
    std::string mrzDocumentNumber;
    std::string mrzDocumentNumberCD;
    std::string mrzBirthDate;  // YYMMDD
    std::string mrzBirthDateCD;
    std::string mrzExpiryDate;  // YYMMDD
    std::string mrzExpiryDateCD;
    std::optional<std::string> mrzidNumberCD;
    std::optional<std::string> mrzFirstName;
    std::optional<std::string> mrzLastName;
    std::optional<std::string> mrzSex;
    std::optional<std::string> mrzType;
    std::optional<std::string> mrzCountryCode;
    std::optional<std::string> mrzNationality;
    std::optional<std::string> mrzOptionalData;
    std::optional<std::string> mrzOverallCD;
    std::optional<std::int64_t> confidence;
    std::optional<std::int64_t> x;
    std::optional<std::int64_t> y;
    std::optional<std::int64_t> w;
    std::optional<std::int64_t> h;
    std::optional<std::string> roi;
    std::optional<std::int64_t> letterHeight;   // JSON "letter_height"
    std::optional<std::int64_t> letterSpacing;  // JSON "letter_spacing"
    bool operator==(const MrzModel&) const = default;
};

struct MrzAdditionalData {
    std::optional<MrzModel> mrz;
    bool operator==(const MrzAdditionalData&) const = default;
};

/// The body of the API v1 MRZ upload's answer.
struct MrzResponseModel {
    std::string image;  // required, not read
    std::optional<std::vector<KyrelError>> errors;
    std::optional<MrzAdditionalData> additionalData;  // JSON "additional_data"
    std::optional<std::string> documentId;            // JSON "document"
    bool operator==(const MrzResponseModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::MrzModel);
KYREL_JSON_RECORD(kyrel::MrzAdditionalData);
KYREL_JSON_RECORD(kyrel::MrzResponseModel);
