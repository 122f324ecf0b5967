/*
 * Declares the JSON keys of the v2 upload and video records and converts between them and the
 * domain records. Each KYREL_JSON_FIELDS list pairs a key with a member; the keys, not the member
 * names, reach the wire, so `customerID` travels as "profile" and `files` as "pages". The toApiV2
 * overloads build the outgoing request from the domain request, calling the device and location
 * conversions for its nested records. The fromApiV2 overloads turn decoded video records back into
 * domain records.
 */
#include "kyrel/api/v2/ApiV2_DocUploadRequestModel.h"

#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"

// Every device member is optional, so a partly known device still encodes.
KYREL_JSON_FIELDS(kyrel::ApiV2_DeviceInfoModel,                                   //
                  json::field("id", &ApiV2_DeviceInfoModel::id),                  //
                  json::field("os", &ApiV2_DeviceInfoModel::os),                  //
                  json::field("osVersion", &ApiV2_DeviceInfoModel::osVersion),    //
                  json::field("brand", &ApiV2_DeviceInfoModel::brand),            //
                  json::field("model", &ApiV2_DeviceInfoModel::model),            //
                  json::field("carrier", &ApiV2_DeviceInfoModel::carrier),        //
                  json::field("sdkVersion", &ApiV2_DeviceInfoModel::sdkVersion),  //
                  json::field("isRooted", &ApiV2_DeviceInfoModel::isRooted),      //
                  json::field("isSSLPinningEnabled", &ApiV2_DeviceInfoModel::isSSLPinningEnabled))

KYREL_JSON_FIELDS(kyrel::ApiV2_UserLocationModel,                                 //
                  json::field("speed", &ApiV2_UserLocationModel::speed),          //
                  json::field("heading", &ApiV2_UserLocationModel::heading),      //
                  json::field("accuracy", &ApiV2_UserLocationModel::accuracy),    //
                  json::field("altitude", &ApiV2_UserLocationModel::altitude),    //
                  json::field("longitude", &ApiV2_UserLocationModel::longitude),  //
                  json::field("latitude", &ApiV2_UserLocationModel::latitude))

KYREL_JSON_FIELDS(kyrel::ApiV2_DocUploadRequestModel,                                        //
                  json::field("type", &ApiV2_DocUploadRequestModel::type),                   //
                  json::field("profile", &ApiV2_DocUploadRequestModel::customerID),          //
                  json::field("device_data", &ApiV2_DocUploadRequestModel::deviceData),      //
                  json::field("upload_source", &ApiV2_DocUploadRequestModel::uploadSource),  //
                  json::field("location", &ApiV2_DocUploadRequestModel::location),           //
                  json::field("attempt", &ApiV2_DocUploadRequestModel::attempt),             //
                  json::field("pages", &ApiV2_DocUploadRequestModel::files),                 //
                  json::field("cropped", &ApiV2_DocUploadRequestModel::cropped),             //
                  json::field("nfc", &ApiV2_DocUploadRequestModel::nfc),                     //
                  json::field("check_mrz", &ApiV2_DocUploadRequestModel::checkMRZ),          //
                  json::field("rotated", &ApiV2_DocUploadRequestModel::rotated),             //
                  json::field("videos", &ApiV2_DocUploadRequestModel::video_files))

KYREL_JSON_FIELDS(kyrel::ApiV2_DocUploadResponseModel,  //
                  json::field("id", &ApiV2_DocUploadResponseModel::id),
                  json::field("profile", &ApiV2_DocUploadResponseModel::customerID))

KYREL_JSON_FIELDS(kyrel::ApiV2_VideoUploadRequestModel,  //
                  json::field("files", &ApiV2_VideoUploadRequestModel::files),
                  json::field("document", &ApiV2_VideoUploadRequestModel::documentId))

KYREL_JSON_FIELDS(kyrel::ApiV2_VideoUploadResponseModel,                             //
                  json::field("id", &ApiV2_VideoUploadResponseModel::id),            //
                  json::field("file", &ApiV2_VideoUploadResponseModel::file),        //
                  json::field("profile", &ApiV2_VideoUploadResponseModel::profile),  //
                  json::field("document", &ApiV2_VideoUploadResponseModel::document))

namespace kyrel {

// Brace initialisation is positional: the nine values land in ApiV2_DeviceInfoModel's members in
// declaration order, so reordering that struct silently swaps fields of the same type.
ApiV2_DeviceInfoModel toApiV2(const DeviceInfoModel& d) {
    return {d.id,         d.os,       d.osVersion,          d.brand, d.model, d.carrier,
            d.sdkVersion, d.isRooted, d.isSSLPinningEnabled};
}

// Positional like the device conversion. `heading` goes from the domain value into an optional
// int64 member.
ApiV2_UserLocationModel toApiV2(const UserLocationModel& l) {
    return {l.speed, l.heading, l.accuracy, l.altitude, l.longitude, l.latitude};
}

ApiV2_DocUploadRequestModel toApiV2(const DocUploadRequestModel& r) {
    ApiV2_DocUploadRequestModel out;
    out.type = r.type;
    out.customerID = r.customerID;
    // Nested records are converted only when the source holds them; otherwise the optional stays
    // empty and encodes as absent.
    if (r.deviceData) out.deviceData = toApiV2(*r.deviceData);
    out.uploadSource = r.uploadSource;
    if (r.location) out.location = toApiV2(*r.location);
    // The domain `attempt` goes through decimalInteger before it is stored in the optional int64
    // member.
    out.attempt = decimalInteger(r.attempt);
    out.files = r.files;
    out.cropped = r.cropped;
    out.corners = r.corners;
    out.nfc = r.nfc;
    out.checkMRZ = r.checkMRZ;
    out.rotated = r.rotated;
    out.video_files = r.video_files;
    return out;
}

// Only the two v2 members are copied; every other member of the domain record keeps its default
// value.
VideoUploadRequestModel fromApiV2(const ApiV2_VideoUploadRequestModel& r) {
    VideoUploadRequestModel out;
    out.files = r.files;
    out.documentId = r.documentId;
    return out;
}

VideoUploadResponseModel fromApiV2(const ApiV2_VideoUploadResponseModel& r) {
    // Positional: id, file, profile and document fill the domain record's first four members in
    // that order.
    return {r.id, r.file, r.profile, r.document};
}

}  // namespace kyrel
