/*
 * Gives the API v1 upload records their JSON codecs and turns the version-neutral upload records
 * into them. The device and location records reuse the version-neutral members: the device record
 * gets its own v1 key list, and the location record hands both directions to the base codec. The
 * document upload form, the MRZ auto-capture form and the upload answer get key lists whose
 * written order is the order the keys are encoded in. The toApiV1 overloads fill those forms from
 * the version-neutral records, so callers convert first and then encode with the codecs declared
 * here.
 */
#include "kyrel/api/v1/ApiV1_DocUploadRequestModel.h"

#include "kyrel/api/v1/ApiV1BaseCodec.h"

// Decodes and encodes the members of the base DeviceInfoModel under their own names, but in the v1
// order, where "osVersion" comes after "isRooted" instead of next to "os".
KYREL_JSON_FIELDS_OVER_BASE(kyrel::ApiV1_DeviceInfoModel, DeviceInfoModel,
                            field("id", &DeviceInfoModel::id),  //
                            field("os", &DeviceInfoModel::os),  //
                            field("brand", &DeviceInfoModel::brand), field("model", &DeviceInfoModel::model),
                            field("carrier", &DeviceInfoModel::carrier),
                            field("sdkVersion", &DeviceInfoModel::sdkVersion),
                            field("isRooted", &DeviceInfoModel::isRooted),
                            field("osVersion", &DeviceInfoModel::osVersion),
                            field("isSSLPinningEnabled", &DeviceInfoModel::isSSLPinningEnabled))

// Same keys, same order as the version-neutral record.
bool kyrel::json::Codec<kyrel::ApiV1_UserLocationModel>::decode(Decoder& d, ApiV1_UserLocationModel& value) {
    // ApiV1_UserLocationModel adds no members, so the base codec reads straight into the derived
    // object through the base reference.
    return Codec<UserLocationModel>::decode(d, value);
}
bool kyrel::json::Codec<kyrel::ApiV1_UserLocationModel>::encode(Encoder& e,
                                                                const ApiV1_UserLocationModel& value) {
    // Key order and the rule for non-finite numbers come from the base codec, so changing
    // UserLocationModel's key list changes v1 output too.
    return Codec<UserLocationModel>::encode(e, value);
}

// Keys are written in this list's order; the bracketed names are the field names the multipart
// layer sends, so they must not lose their "[]".
KYREL_JSON_FIELDS(kyrel::ApiV1_DocUploadRequestModel,                                 //
                  field("type", &ApiV1_DocUploadRequestModel::type),                  //
                  field("location", &ApiV1_DocUploadRequestModel::location),          //
                  field("cropped", &ApiV1_DocUploadRequestModel::cropped),            //
                  field("attempt", &ApiV1_DocUploadRequestModel::attempt),            //
                  field("device_data", &ApiV1_DocUploadRequestModel::deviceData),     //
                  field("customer_id", &ApiV1_DocUploadRequestModel::customerID),     //
                  field("files[]", &ApiV1_DocUploadRequestModel::files),              //
                  field("corners[]", &ApiV1_DocUploadRequestModel::corners),          //
                  field("video_files[]", &ApiV1_DocUploadRequestModel::video_files),  //
                  field("nfc", &ApiV1_DocUploadRequestModel::nfc),                    //
                  field("upload_source", &ApiV1_DocUploadRequestModel::uploadSource))

KYREL_JSON_FIELDS(kyrel::ApiV1_MrzRequestModel,                              //
                  field("type", &ApiV1_MrzRequestModel::type),               //
                  field("customer_id", &ApiV1_MrzRequestModel::customerID),  //
                  field("files[]", &ApiV1_MrzRequestModel::files))

KYREL_JSON_FIELDS(kyrel::ApiV1_DocUploadResponseModel,                                             //
                  field("status", &ApiV1_DocUploadResponseModel::status),                          //
                  bounded("errors", &ApiV1_DocUploadResponseModel::errors, json::kMaxListLength),  //
                  field("recognition_id", &ApiV1_DocUploadResponseModel::recognitionid))

namespace kyrel {

// Aggregate initialisation copies the whole base record into the derived type, which has no
// members of its own.
ApiV1_DeviceInfoModel toApiV1(const DeviceInfoModel& device) {
    return {device};
}

ApiV1_UserLocationModel toApiV1(const UserLocationModel& location) {
    return {location};
}

// Copies member by member; optional members left unset in the source stay unset, so their keys are
// not written.
ApiV1_DocUploadRequestModel toApiV1(const DocUploadRequestModel& r) {
    ApiV1_DocUploadRequestModel out;
    out.type = r.type;
    out.customerID = r.customerID;
    // The nested device and location records are converted only when present, because an empty
    // optional has no value to convert.
    if (r.deviceData) out.deviceData = toApiV1(*r.deviceData);
    out.uploadSource = r.uploadSource;
    if (r.location) out.location = toApiV1(*r.location);
    out.attempt = r.attempt;
    out.files = r.files;
    // The boolean becomes text because the v1 form carries it as a text part; for example true
    // gives "true" and an absent value writes no key.
    if (r.cropped) out.cropped = *r.cropped ? "true" : "false";
    out.corners = r.corners;
    if (r.nfc) {
        // Only texts and integers: encoding fails only for text that is not UTF-8. Such a chip
        // record is kept as a text that is not UTF-8 either, so the whole form fails to encode
        // and the upload reports it, instead of going out without its chip data.
        auto text = json::encode(*r.nfc);
        out.nfc = text ? std::move(*text) : std::string("\xFF");
    }
    // Video file URLs are copied unchanged; an empty list stays an empty list, and the multipart
    // layer then sends no part for it.
    out.video_files = r.video_files;
    return out;
}

ApiV1_MrzRequestModel toApiV1(const MrzRequestModel& r) {
    // Aggregate order is type, customer id, files, matching the member order of
    // ApiV1_MrzRequestModel.
    return {r.type, r.customerID, r.files};
}

}  // namespace kyrel
