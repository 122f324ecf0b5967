#pragma once
// API v1 uploads: the document upload form and the MRZ auto-capture form (both sent as
// multipart/form-data made from their JSON form), the document upload's answer, and the device
// and location records an upload carries. Internal to the SDK.
//
// How the network layer turns a form into parts (kyrel/net/MultipartFormData.h): texts become
// text parts, "device_data" and "location" go out as their JSON text, "files[]" and
// "video_files[]" give one part per element (no part for an empty list), and "corners[]", a list
// of lists, goes out as one empty text part, which is what an API v1 server expects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/DeviceInfoModel.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/KyrelError.h"

namespace kyrel {

/// The device record of an upload: the version-neutral record, every member keyed by its own
/// name, written in the v1 key order ("id", "os", "brand", "model", "carrier", "sdkVersion",
/// "isRooted", "osVersion", "isSSLPinningEnabled"); absent members are not written.
struct ApiV1_DeviceInfoModel : DeviceInfoModel {
    bool operator==(const ApiV1_DeviceInfoModel&) const = default;
};

/// The location record of an upload: the version-neutral record with the same keys and order.
/// `accuracy` is required; a number that is not finite fails the upload's encoding.
struct ApiV1_UserLocationModel : UserLocationModel {
    bool operator==(const ApiV1_UserLocationModel&) const = default;
};

/// The document upload form. Keys are written in the order "type", "location", "cropped",
/// "attempt", "device_data", "customer_id", "files[]", "corners[]", "video_files[]", "nfc",
/// "upload_source".
struct ApiV1_DocUploadRequestModel {
    std::optional<std::string> type;
    std::optional<std::string> customerID;  // "customer_id"
    std::optional<ApiV1_DeviceInfoModel> deviceData;  // "device_data"
    std::optional<std::string> uploadSource;  // "upload_source"
    std::optional<ApiV1_UserLocationModel> location;
    std::optional<std::string> attempt;              // decimal text, never a JSON number
    std::optional<std::vector<std::string>> files;   // "files[]"
    std::optional<std::string> cropped;              // "true" or "false"
    std::optional<std::vector<std::vector<std::int64_t>>> corners;  // "corners[]"
    std::optional<std::string> nfc;                  // compact JSON text of the NFCRequest
    std::optional<std::vector<std::string>> video_files;  // "video_files[]", absolute file URLs
    bool operator==(const ApiV1_DocUploadRequestModel&) const = default;
};

/// The MRZ auto-capture form; "files[]" is required (written even when empty).
struct ApiV1_MrzRequestModel {
    std::optional<std::string> type;
    std::optional<std::string> customerID;  // "customer_id"
    std::vector<std::string> files;          // "files[]"
    bool operator==(const ApiV1_MrzRequestModel&) const = default;
};

/// The document upload's answer; every key optional. The upload succeeded when `status` is
/// exactly "OK".
struct ApiV1_DocUploadResponseModel {
    std::optional<std::string> status;
    std::optional<std::int64_t> recognitionid;  // "recognition_id"
    std::optional<std::vector<KyrelError>> errors;
    bool operator==(const ApiV1_DocUploadResponseModel&) const = default;
};

ApiV1_DeviceInfoModel toApiV1(const DeviceInfoModel& device);
ApiV1_UserLocationModel toApiV1(const UserLocationModel& location);
/// Field-for-field copy: `cropped` becomes "true"/"false", `nfc` its compact JSON text;
/// `checkMRZ` and `rotated` are not sent on API v1. Pure; never fails (chip data whose texts are
/// not UTF-8 makes the form fail to encode, as any such text of the form does).
ApiV1_DocUploadRequestModel toApiV1(const DocUploadRequestModel& request);
/// `type`, the customer id and `files` copied.
ApiV1_MrzRequestModel toApiV1(const MrzRequestModel& request);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV1_DeviceInfoModel);
KYREL_JSON_RECORD(kyrel::ApiV1_UserLocationModel);
KYREL_JSON_RECORD(kyrel::ApiV1_DocUploadRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV1_MrzRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV1_DocUploadResponseModel);
