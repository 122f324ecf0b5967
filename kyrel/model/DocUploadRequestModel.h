#pragma once
// What a capture step hands its service to upload, independent of the API version, and the two
// video-upload records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/DeviceInfoModel.h"
#include "kyrel/model/NFCRequest.h"

namespace kyrel {

/// One document upload (no JSON form of its own: each service converts it to its wire form).
struct DocUploadRequestModel {
    std::optional<std::string> type;
    std::optional<std::string> customerID;
    std::optional<DeviceInfoModel> deviceData;
    std::optional<std::string> uploadSource;  // an UploadSource raw text, or whatever text the host stored
    std::optional<UserLocationModel> location;
    std::optional<std::string> attempt;             // decimal text of the step's attempt counter
    std::optional<std::vector<std::string>> files;  // Base64 data URLs
    std::optional<bool> cropped;
    std::optional<std::vector<std::vector<std::int64_t>>> corners;
    std::optional<NFCRequest> nfc;
    std::optional<bool> checkMRZ;
    std::optional<bool> rotated;
    std::optional<std::vector<std::string>> video_files;  // absolute file URLs
    bool operator==(const DocUploadRequestModel&) const = default;
};

/// A request to read the MRZ of one captured page on the server (no JSON form of its own).
struct MrzRequestModel {
    std::string type;
    std::string customerID;
    std::vector<std::string> files;
    bool operator==(const MrzRequestModel&) const = default;
};

struct VideoUploadRequestModel {
    std::optional<std::vector<std::string>> files;  // absolute file URLs
    std::string documentId;                         // JSON "document", required
    std::optional<std::string> videoType;
    std::optional<std::string> customerId;  // JSON "customer_id"
    bool operator==(const VideoUploadRequestModel&) const = default;
};

struct VideoUploadResponseModel {
    std::optional<std::string> id;
    std::optional<std::string> file;
    std::optional<std::string> profile;
    std::optional<std::string> document;
    bool operator==(const VideoUploadResponseModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::VideoUploadRequestModel);
KYREL_JSON_RECORD(kyrel::VideoUploadResponseModel);
