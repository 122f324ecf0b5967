/*
 * Gives the API v1 MRZ field set and the v1 video upload forms their JSON codecs and converts the
 * video forms into the version-neutral video records. The MRZ record reuses every member of the
 * version-neutral MrzModel under v1 key names. The video request holds a single optional file,
 * where the neutral request holds a list. The video answer carries its ids as JSON integers, which
 * the conversion writes out as decimal text.
 */
#include "kyrel/api/v1/ApiV1_MrzModel.h"

#include "kyrel/api/v1/ApiV1BaseCodec.h"
#include "kyrel/base/Decimal.h"
#include "kyrel/base/JsonCodec.h"

// The v1 form is the version-neutral record under another name; its keys in declaration order.
KYREL_JSON_FIELDS_OVER_BASE(kyrel::ApiV1_MrzModel, MrzModel,
                            field("value", &MrzModel::value),
                            field("MRZFullName", &MrzModel::mrzFullName),
                            field("MRZIDNumber", &MrzModel::mrzidNumber),
                            field("MRZDocumentNumber", &MrzModel::mrzDocumentNumber),
                            field("MRZDocumentNumberCD", &MrzModel::mrzDocumentNumberCD),
                            field("MRZBirthDate", &MrzModel::mrzBirthDate),
                            field("MRZBirthDateCD", &MrzModel::mrzBirthDateCD),
                            field("MRZExpiryDate", &MrzModel::mrzExpiryDate),
                            field("MRZExpiryDateCD", &MrzModel::mrzExpiryDateCD),
                            field("MRZIDNumberCD", &MrzModel::mrzidNumberCD),
                            field("MRZFirstName", &MrzModel::mrzFirstName),
                            field("MRZLastName", &MrzModel::mrzLastName),
                            field("MRZSex", &MrzModel::mrzSex),
                            field("MRZType", &MrzModel::mrzType),
                            field("MRZCountryCode", &MrzModel::mrzCountryCode),
                            field("MRZNationality", &MrzModel::mrzNationality),
                            field("MRZOptionalData", &MrzModel::mrzOptionalData),
                            field("MRZOverallCD", &MrzModel::mrzOverallCD),
                            field("confidence", &MrzModel::confidence),
                            field("x", &MrzModel::x),
                            field("y", &MrzModel::y),
                            field("w", &MrzModel::w),
                            field("h", &MrzModel::h),
                            field("roi", &MrzModel::roi),
                            field("letter_height", &MrzModel::letterHeight),
                            field("letter_spacing", &MrzModel::letterSpacing))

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

// Converts the body of a v1 video upload; the three required texts are copied as they are, and an
// empty text stays empty.
VideoUploadRequestModel fromApiV1(const ApiV1_VideoUploadRequestModel& r) {
    VideoUploadRequestModel out;
    if (r.files) out.files = std::vector<std::string>{*r.files};
    out.documentId = r.documentId;
    out.videoType = r.videoType;
    out.customerId = r.customerId;
    return out;
}

VideoUploadResponseModel fromApiV1(const ApiV1_VideoUploadResponseModel& r) {
    // Each optional integer id goes through decimalText, which per the header gives an id as
    // decimal text, and `file` is copied as it is. The aggregate order is id, file, profile,
    // document. The answer's "customer_id" key is read into `profile` and "recognition" into
    // `document`, and `videoType` is not passed on.
    return {decimalText(r.id), r.file, decimalText(r.profile), decimalText(r.document)};
}

}  // namespace kyrel
