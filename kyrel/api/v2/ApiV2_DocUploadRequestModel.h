#pragma once
// API v2 document upload: the request record the multipart body is made from, its nested device
// and location records, the reply, and the v2 video-upload records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/NFCRequest.h"

namespace kyrel {

struct ApiV2_DeviceInfoModel {
    std::optional<std::string> id;
    std::optional<std::string> os;
    std::optional<std::string> osVersion;
    std::optional<std::string> brand;
    std::optional<std::string> model;
    std::optional<std::string> carrier;
    std::optional<std::string> sdkVersion;
    std::optional<bool> isRooted;
    std::optional<bool> isSSLPinningEnabled;
    bool operator==(const ApiV2_DeviceInfoModel&) const = default;
};

/// A number that is not finite makes the whole upload record fail to encode.
struct ApiV2_UserLocationModel {
    std::optional<double> speed;
    std::optional<std::int64_t> heading;
    double accuracy = 0;  // required
    std::optional<double> altitude;
    std::optional<double> longitude;
    std::optional<double> latitude;
    bool operator==(const ApiV2_UserLocationModel&) const = default;
};

/// The v2 upload request. `corners` has no key: it is never written and never decoded.
struct ApiV2_DocUploadRequestModel {
    std::optional<std::string> type;
    std::optional<std::string> customerID;            // "profile"
    std::optional<ApiV2_DeviceInfoModel> deviceData;  // "device_data"
    std::optional<std::string> uploadSource;          // "upload_source"
    std::optional<ApiV2_UserLocationModel> location;
    std::optional<std::int64_t> attempt;
    std::optional<std::vector<std::string>> files;  // "pages"
    std::optional<bool> cropped;
    std::optional<std::vector<std::vector<std::int64_t>>> corners;
    std::optional<NFCRequest> nfc;
    std::optional<bool> checkMRZ;  // "check_mrz"
    std::optional<bool> rotated;
    std::optional<std::vector<std::string>> video_files;  // "videos", absolute file URLs
    bool operator==(const ApiV2_DocUploadRequestModel&) const = default;
};

struct ApiV2_DocUploadResponseModel {
    std::optional<std::string> id;          // the stored document's id
    std::optional<std::string> customerID;  // "profile"
    bool operator==(const ApiV2_DocUploadResponseModel&) const = default;
};

struct ApiV2_VideoUploadRequestModel {
    std::optional<std::vector<std::string>> files;
    std::string documentId;  // "document", required
    bool operator==(const ApiV2_VideoUploadRequestModel&) const = default;
};

struct ApiV2_VideoUploadResponseModel {
    std::optional<std::string> id;
    std::optional<std::string> file;
    std::optional<std::string> profile;
    std::optional<std::string> document;
    bool operator==(const ApiV2_VideoUploadResponseModel&) const = default;
};

ApiV2_DeviceInfoModel toApiV2(const DeviceInfoModel& device);
ApiV2_UserLocationModel toApiV2(const UserLocationModel& location);
/// Field-for-field copy; `attempt` is read as a decimal integer (decimalInteger).
ApiV2_DocUploadRequestModel toApiV2(const DocUploadRequestModel& request);
/// `files` and `documentId` copied; `videoType` and `customerId` absent.
VideoUploadRequestModel fromApiV2(const ApiV2_VideoUploadRequestModel& request);
VideoUploadResponseModel fromApiV2(const ApiV2_VideoUploadResponseModel& response);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_DeviceInfoModel);
KYREL_JSON_RECORD(kyrel::ApiV2_UserLocationModel);
KYREL_JSON_RECORD(kyrel::ApiV2_DocUploadRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_DocUploadResponseModel);
KYREL_JSON_RECORD(kyrel::ApiV2_VideoUploadRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_VideoUploadResponseModel);
