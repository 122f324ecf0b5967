#pragma once
// API v2 MRZ records: the MRZ request body, its reply, and the v2 MRZ field set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/MrzModel.h"

namespace kyrel {

/// The v2 MRZ field set: the same 26 fields, types and required fields as MrzModel.
struct ApiV2_MrzModel {
    std::optional<std::string> value;
    std::optional<std::string> mrzFullName;
    std::optional<std::string> mrzidNumber;
    std::string mrzDocumentNumber;
    std::string mrzDocumentNumberCD;
    std::string mrzBirthDate;
    std::string mrzBirthDateCD;
    std::string mrzExpiryDate;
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
    std::optional<std::int64_t> letterHeight;   // "letter_height"
    std::optional<std::int64_t> letterSpacing;  // "letter_spacing"
    bool operator==(const ApiV2_MrzModel&) const = default;
};

/// The MRZ request body; all three members required and always written.
struct ApiV2_MrzRequestModel {
    std::string type;
    std::string customerID;          // "profile"
    std::vector<std::string> files;  // "pages"
    bool operator==(const ApiV2_MrzRequestModel&) const = default;
};

struct ApiV2_MrzAdditionalData {
    std::optional<ApiV2_MrzModel> mrz;
    bool operator==(const ApiV2_MrzAdditionalData&) const = default;
};

/// The MRZ reply. `image` holds the status ("SUCCESS" or a failure text). A "SUCCESS" reply must
/// name the stored document: without a non-empty "document" it fails to decode.
struct ApiV2_MrzResponseModel {
    std::string image;  // "status", required
    std::optional<std::vector<KyrelError>> errors;
    std::optional<ApiV2_MrzAdditionalData> additionalData;  // "additional_data"
    std::optional<std::string> documentId;                  // "document"

    static constexpr const char* kSuccess = "SUCCESS";
    bool isSuccess() const { return image == kSuccess; }
    bool operator==(const ApiV2_MrzResponseModel&) const = default;
};

/// A field-for-field copy.
MrzModel fromApiV2(const ApiV2_MrzModel& mrz);
ApiV2_MrzRequestModel toApiV2(const MrzRequestModel& request);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_MrzModel);
KYREL_JSON_RECORD(kyrel::ApiV2_MrzRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_MrzAdditionalData);
KYREL_JSON_RECORD(kyrel::ApiV2_MrzResponseModel);
