/*
 * Declares the JSON keys of the v2 MRZ records, gives the MRZ reply a hand-written codec, and
 * converts between v2 and domain MRZ records. The reply's decode and encode share one field tuple,
 * so both read and write the same keys with the same list bound. After a successful read, decode
 * also enforces that a "SUCCESS" status comes with a non-empty document id. fromApiV2 copies the
 * MRZ field set; toApiV2 builds the request body.
 */
#include "kyrel/api/v2/ApiV2_MrzModel.h"

#include "kyrel/base/JsonCodec.h"

// The MRZ keys keep their capitalised "MRZ…" form while the last two use snake case, so each key
// must match the server exactly; the member names do not.
KYREL_JSON_FIELDS(kyrel::ApiV2_MrzModel,                                                     //
                  json::field("value", &ApiV2_MrzModel::value),                              //
                  json::field("MRZFullName", &ApiV2_MrzModel::mrzFullName),                  //
                  json::field("MRZIDNumber", &ApiV2_MrzModel::mrzidNumber),                  //
                  json::field("MRZDocumentNumber", &ApiV2_MrzModel::mrzDocumentNumber),      //
                  json::field("MRZDocumentNumberCD", &ApiV2_MrzModel::mrzDocumentNumberCD),  //
                  json::field("MRZBirthDate", &ApiV2_MrzModel::mrzBirthDate),                //
                  json::field("MRZBirthDateCD", &ApiV2_MrzModel::mrzBirthDateCD),            //
                  json::field("MRZExpiryDate", &ApiV2_MrzModel::mrzExpiryDate),              //
                  json::field("MRZExpiryDateCD", &ApiV2_MrzModel::mrzExpiryDateCD),          //
                  json::field("MRZIDNumberCD", &ApiV2_MrzModel::mrzidNumberCD),              //
                  json::field("MRZFirstName", &ApiV2_MrzModel::mrzFirstName),                //
                  json::field("MRZLastName", &ApiV2_MrzModel::mrzLastName),                  //
                  json::field("MRZSex", &ApiV2_MrzModel::mrzSex),                            //
                  json::field("MRZType", &ApiV2_MrzModel::mrzType),                          //
                  json::field("MRZCountryCode", &ApiV2_MrzModel::mrzCountryCode),            //
                  json::field("MRZNationality", &ApiV2_MrzModel::mrzNationality),            //
                  json::field("MRZOptionalData", &ApiV2_MrzModel::mrzOptionalData),          //
                  json::field("MRZOverallCD", &ApiV2_MrzModel::mrzOverallCD),                //
                  json::field("confidence", &ApiV2_MrzModel::confidence),                    //
                  json::field("x", &ApiV2_MrzModel::x),                                      //
                  json::field("y", &ApiV2_MrzModel::y),                                      //
                  json::field("w", &ApiV2_MrzModel::w),                                      //
                  json::field("h", &ApiV2_MrzModel::h),                                      //
                  json::field("roi", &ApiV2_MrzModel::roi),                                  //
                  json::field("letter_height", &ApiV2_MrzModel::letterHeight),               //
                  json::field("letter_spacing", &ApiV2_MrzModel::letterSpacing))

KYREL_JSON_FIELDS(kyrel::ApiV2_MrzRequestModel,                                //
                  json::field("type", &ApiV2_MrzRequestModel::type),           //
                  json::field("profile", &ApiV2_MrzRequestModel::customerID),  //
                  json::field("pages", &ApiV2_MrzRequestModel::files))

KYREL_JSON_FIELDS(kyrel::ApiV2_MrzAdditionalData, json::field("mrz", &ApiV2_MrzAdditionalData::mrz))

namespace {
// One tuple serves both codec functions, so a key or bound changed here changes reading and
// writing together. The "status" key fills the member named `image`, and the error list is capped
// at json::kMaxListLength entries.
constexpr auto kMrzResponseFields = std::make_tuple(
    kyrel::json::field("status", &kyrel::ApiV2_MrzResponseModel::image),
    kyrel::json::bounded("errors", &kyrel::ApiV2_MrzResponseModel::errors, kyrel::json::kMaxListLength),
    kyrel::json::field("additional_data", &kyrel::ApiV2_MrzResponseModel::additionalData),
    kyrel::json::field("document", &kyrel::ApiV2_MrzResponseModel::documentId));
}  // namespace

// std::apply unpacks the tuple into readRecord's variadic field arguments.
bool kyrel::json::Codec<kyrel::ApiV2_MrzResponseModel>::decode(Decoder& d, ApiV2_MrzResponseModel& value) {
    bool ok = std::apply([&](const auto&... f) { return d.readRecord(value, f...); }, kMrzResponseFields);
    // Any structural or type failure from readRecord is returned as is, before the success rule is
    // checked.
    if (!ok) return false;
    // A success must say which document was stored; an empty id would be handed on as if it were one.
    if (value.isSuccess() && (!value.documentId || value.documentId->empty()))
        return d.failMember("document", "a successful reply names no document");
    // A non-success reply may omit the document, and a success reply with a non-empty id passes.
    // For example, status "SUCCESS" with document "" fails, while status "FAILED" with no document
    // decodes.
    return true;
}

// Writing applies no success rule: the record is encoded exactly as it holds, with the same keys
// decode reads.
bool kyrel::json::Codec<kyrel::ApiV2_MrzResponseModel>::encode(Encoder& e,
                                                               const ApiV2_MrzResponseModel& value) {
    return std::apply([&](const auto&... f) { return e.writeRecord(value, f...); }, kMrzResponseFields);
}

namespace kyrel {

// Positional copy of all 26 members in declaration order; the domain MrzModel must list them in
// the same order, or fields of the same type would be swapped without an error.
MrzModel fromApiV2(const ApiV2_MrzModel& m) {
    return {m.value,
            m.mrzFullName,
            m.mrzidNumber,
            m.mrzDocumentNumber,
            m.mrzDocumentNumberCD,
            m.mrzBirthDate,
            m.mrzBirthDateCD,
            m.mrzExpiryDate,
            m.mrzExpiryDateCD,
            m.mrzidNumberCD,
            m.mrzFirstName,
            m.mrzLastName,
            m.mrzSex,
            m.mrzType,
            m.mrzCountryCode,
            m.mrzNationality,
            m.mrzOptionalData,
            m.mrzOverallCD,
            m.confidence,
            m.x,
            m.y,
            m.w,
            m.h,
            m.roi,
            m.letterHeight,
            m.letterSpacing};
}

// Positional: type, customerID and files fill the three required request members, so all three are
// always written.
ApiV2_MrzRequestModel toApiV2(const MrzRequestModel& r) {
    return {r.type, r.customerID, r.files};
}

}  // namespace kyrel
