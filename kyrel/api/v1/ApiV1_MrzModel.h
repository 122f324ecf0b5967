#pragma once
// API v1 MRZ field set and video-upload forms, with the conversions of the video forms into the
// version-neutral video records. Declared for hosts that decode or encode them; no service
// operation of the SDK sends or receives them (the v1 MRZ call decodes straight into the
// version-neutral MRZ records, and API v1 has no video upload here).

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Json.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/MrzModel.h"

namespace kyrel {

/// The v1 MRZ field set: the 26 fields, keys and six required texts of MrzModel, the keys
/// written in declaration order.
struct ApiV1_MrzModel : MrzModel {
    bool operator==(const ApiV1_MrzModel&) const = default;
};

/// The body of a v1 video upload: one file where the version-neutral request holds a list.
struct ApiV1_VideoUploadRequestModel {
    std::optional<std::string> files;  // "file", the absolute file URL
    std::string customerId;            // "customer_id", required
    std::string documentId;            // "recognition", required
    std::string videoType;             // "video_type", required
    bool operator==(const ApiV1_VideoUploadRequestModel&) const = default;
};

/// The answer of a v1 video upload; every member optional, the ids JSON integers.
struct ApiV1_VideoUploadResponseModel {
    std::optional<std::int64_t> id;
    std::optional<std::string> file;
    std::optional<std::int64_t> profile;    // "customer_id"
    std::optional<std::int64_t> document;   // "recognition"
    std::optional<std::int64_t> videoType;  // "video_type"
    bool operator==(const ApiV1_VideoUploadResponseModel&) const = default;
};

/// The one file as a one-element list (none without a file); the three texts copied.
VideoUploadRequestModel fromApiV1(const ApiV1_VideoUploadRequestModel& request);
/// Ids as decimal text, `file` copied; the video type is not carried.
VideoUploadResponseModel fromApiV1(const ApiV1_VideoUploadResponseModel& response);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV1_MrzModel);
KYREL_JSON_RECORD(kyrel::ApiV1_VideoUploadRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV1_VideoUploadResponseModel);
