#include "kyrel/api/v1/ApiV1_MrzModel.h"

#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"

namespace kyrel {
namespace {

// The v1 form is the version-neutral record under another name: its table runs over the base
// record's members, keys in the v1 declaration order.
template <class F>
bool withMrzFields(F&& f) {
    return f(
        json::field("value", &MrzModel::value),
        json::field("MRZFullName", &MrzModel::mrzFullName),
        json::field("MRZIDNumber", &MrzModel::mrzidNumber),
        json::field("MRZDocumentNumber", &MrzModel::mrzDocumentNumber),
        json::field("MRZDocumentNumberCD", &MrzModel::mrzDocumentNumberCD),
        json::field("MRZBirthDate", &MrzModel::mrzBirthDate),
        json::field("MRZBirthDateCD", &MrzModel::mrzBirthDateCD),
        json::field("MRZExpiryDate", &MrzModel::mrzExpiryDate),
        json::field("MRZExpiryDateCD", &MrzModel::mrzExpiryDateCD),
        json::field("MRZIDNumberCD", &MrzModel::mrzidNumberCD),
        json::field("MRZFirstName", &MrzModel::mrzFirstName),
        json::field("MRZLastName", &MrzModel::mrzLastName),
        json::field("MRZSex", &MrzModel::mrzSex),
        json::field("MRZType", &MrzModel::mrzType),
        json::field("MRZCountryCode", &MrzModel::mrzCountryCode),
        json::field("MRZNationality", &MrzModel::mrzNationality),
        json::field("MRZOptionalData", &MrzModel::mrzOptionalData),
        json::field("MRZOverallCD", &MrzModel::mrzOverallCD),
        json::field("confidence", &MrzModel::confidence),
        json::field("x", &MrzModel::x),
        json::field("y", &MrzModel::y),
        json::field("w", &MrzModel::w),
        json::field("h", &MrzModel::h),
        json::field("roi", &MrzModel::roi),
        json::field("letter_height", &MrzModel::letterHeight),
        json::field("letter_spacing", &MrzModel::letterSpacing));
}

}  // namespace
}  // namespace kyrel

bool kyrel::json::Codec<kyrel::ApiV1_MrzModel>::decode(Decoder& d, ApiV1_MrzModel& value) {
    MrzModel& base = value;
    return withMrzFields([&](const auto&... fields) { return d.readRecord(base, fields...); });
}

bool kyrel::json::Codec<kyrel::ApiV1_MrzModel>::encode(Encoder& e, const ApiV1_MrzModel& value) {
    const MrzModel& base = value;
    return withMrzFields([&](const auto&... fields) { return e.writeRecord(base, fields...); });
}

KYREL_JSON_FIELDS(kyrel::ApiV1_VideoUploadRequestModel,                         //
                  field("file", &ApiV1_VideoUploadRequestModel::files),         //
                  field("customer_id", &ApiV1_VideoUploadRequestModel::customerId),
                  field("recognition", &ApiV1_VideoUploadRequestModel::documentId),
                  field("video_type", &ApiV1_VideoUploadRequestModel::videoType))

KYREL_JSON_FIELDS(kyrel::ApiV1_VideoUploadResponseModel,                          //
                  field("id", &ApiV1_VideoUploadResponseModel::id),               //
                  field("file", &ApiV1_VideoUploadResponseModel::file),           //
                  field("customer_id", &ApiV1_VideoUploadResponseModel::profile), //
                  field("recognition", &ApiV1_VideoUploadResponseModel::document),
                  field("video_type", &ApiV1_VideoUploadResponseModel::videoType))

namespace kyrel {

VideoUploadRequestModel fromApiV1(const ApiV1_VideoUploadRequestModel& r) {
    VideoUploadRequestModel out;
    if (r.files) out.files = std::vector<std::string>{*r.files};
    out.documentId = r.documentId;
    out.videoType = r.videoType;
    out.customerId = r.customerId;
    return out;
}

VideoUploadResponseModel fromApiV1(const ApiV1_VideoUploadResponseModel& r) {
    return {decimalText(r.id), r.file, decimalText(r.profile), decimalText(r.document)};
}

}  // namespace kyrel
