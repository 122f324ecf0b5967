/*
 * Defines the JSON codecs of the v1 configuration records by expanding the shared field tables,
 * and converts those wire records into the public AppConfigModel tree. In the general table, the
 * mainDescriptionText row is skipped on both read and write. Each conversion takes its wire record
 * by value and moves every member through a per-kind converter, chosen by pasting the kind name
 * from the table. decodeAppConfigV1 decodes the whole body first and converts only after the
 * decode succeeds, so a failed body produces no partial tree.
 */
#include "kyrel/api/v1/ApiV1_AppConfigModel.h"

#include "kyrel/base/Decimal.h"
#include "kyrel/config/ConfigTableCodec.h"

// `mainDescriptionText` is a row of the shared general table but has no key on API v1.
#define KYREL_APIV1_KEYLESS(member) (std::string_view(#member) == "mainDescriptionText")
// Each row adds one term to an && chain. The keyless row's term is true without reading anything,
// so its key in a body is ignored like an unknown one.
#define KYREL_APIV1_GENERAL_READ(kind, member, key, init) \
    &&(KYREL_APIV1_KEYLESS(member) || d.readMember(key, value.member, false))
// The keyless row is never written, so its empty text does not appear in encoded output.
#define KYREL_APIV1_GENERAL_WRITE(kind, member, key, init) \
    &&(KYREL_APIV1_KEYLESS(member) || e.writeMember(key, value.member))

// The three button records share one field table and so one member layout, but each gets its own
// codec because each is a distinct type.
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_ButtonTextModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_ButtonColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_ButtonTextColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_StepConfig, KYREL_STEP_CONFIG_V1_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_GeneralConfig, KYREL_GENERAL_CONFIG_V1_FIELDS, KYREL_APIV1_GENERAL_READ,
                      KYREL_APIV1_GENERAL_WRITE)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV1_DocumentVersion, KYREL_APIV1_DOCUMENT_VERSION_FIELDS,
                      KYREL_CFG_READ_WIRE_5, KYREL_CFG_WRITE_WIRE_5)

KYREL_JSON_FIELDS(kyrel::ApiV1_DocumentStepModel,
                  field("captureTitle", &ApiV1_DocumentStepModel::captureTitle),
                  field("confirmationTitle", &ApiV1_DocumentStepModel::confirmationTitle),
                  field("captureDescription", &ApiV1_DocumentStepModel::captureDescription),
                  field("confirmationDescription", &ApiV1_DocumentStepModel::confirmationDescription),
                  field("confirmationPageTitle", &ApiV1_DocumentStepModel::confirmationPageTitle))

KYREL_JSON_FIELDS(kyrel::ApiV1_DocumentModel, field("id", &ApiV1_DocumentModel::id),
                  field("versions", &ApiV1_DocumentModel::versions))

KYREL_CFG_ROOT_CODEC(kyrel::ApiV1_AppConfigModel)

namespace kyrel {
namespace {

// One converter per field kind of the tables; each takes the wire value (moved out of a
// record that is going away) and keeps absent values absent and lists in order.
template <class T>
std::optional<T> same(std::optional<T>&& value) {
    // Moves out of the wire member instead of copying its text.
    return std::move(value);
}

// An absent list stays absent, while an empty list becomes an empty list. Elements are moved into
// convert one by one, so length and order are kept.
template <class Out, class In, class F>
std::optional<std::vector<Out>> eachOf(std::optional<std::vector<In>>&& list, F convert) {
    if (!list) return std::nullopt;
    std::vector<Out> out;
    out.reserve(list->size());
    for (auto& element : *list) out.push_back(convert(std::move(element)));
    return out;
}

// Writes the integer id as decimal text, for example 12 becomes "12".
std::optional<std::string> idText(std::optional<std::int64_t>&& id) {
    return decimalText(id);
}

// Converts each id of the list to decimal text, in order.
std::optional<std::vector<std::string>> idTexts(std::optional<std::vector<std::int64_t>>&& ids) {
    return eachOf<std::string>(std::move(ids), [](std::int64_t id) { return decimalText(id); });
}

std::optional<std::vector<DocumentStepModel>> steps(std::optional<std::vector<ApiV1_DocumentStepModel>>&& list) {
    return eachOf<DocumentStepModel>(std::move(list), toDocumentStepModel);
}

std::optional<std::vector<DocumentModel>> documents(std::optional<std::vector<ApiV1_DocumentModel>>&& list) {
    return eachOf<DocumentModel>(std::move(list), toDocumentModel);
}

// Copies each status-button row by member name. This works for all three button pairs because they
// expand the same table. An absent wire record stays absent.
template <class Out, class In>
std::optional<Out> buttons(std::optional<In>&& wire) {
    if (!wire) return std::nullopt;
    Out out;
#define KYREL_APIV1_COPY_BUTTON(kind, member, key) out.member = std::move(wire->member);
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV1_COPY_BUTTON)
#undef KYREL_APIV1_COPY_BUTTON
    return out;
}

/// The value of a general field that API v1 does not deliver: false for a switch, else absent.
template <class T>
std::optional<T> notDelivered() {
    // Used only for the general rows that API v1 does not have, so that a switch reads as off
    // rather than unknown.
    if constexpr (std::is_same_v<T, bool>)
        return false;
    else
        return std::nullopt;
}

// The converter of each kind, by the kind's name in the tables.
#define KYREL_APIV1_CONVERT_Text same
// Each field kind used in a table needs a line here. A kind without one makes KYREL_APIV1_COPY_3
// fail to compile.
#define KYREL_APIV1_CONVERT_Int same
#define KYREL_APIV1_CONVERT_Bool same
#define KYREL_APIV1_CONVERT_Float same
#define KYREL_APIV1_CONVERT_TextList same
#define KYREL_APIV1_CONVERT_Id idText
#define KYREL_APIV1_CONVERT_IdList idTexts
#define KYREL_APIV1_CONVERT_Steps steps
#define KYREL_APIV1_CONVERT_Documents documents
#define KYREL_APIV1_CONVERT_ButtonText buttons<ButtonTextModel>
#define KYREL_APIV1_CONVERT_ButtonColor buttons<ButtonColorModel>
#define KYREL_APIV1_CONVERT_ButtonTextColor buttons<ButtonTextColorModel>

// The 4- and 5-column forms drop their extra columns, so one copy rule serves every table shape.
#define KYREL_APIV1_COPY_3(kind, member, key) out.member = KYREL_APIV1_CONVERT_##kind(std::move(wire.member));
#define KYREL_APIV1_COPY_4(kind, member, key, init) KYREL_APIV1_COPY_3(kind, member, key)
#define KYREL_APIV1_COPY_5(kind, member, key, wireKey, init) KYREL_APIV1_COPY_3(kind, member, key)

}  // namespace

// Members are assigned by name, so the wire record's different declaration order cannot swap
// confirmationDescription and confirmationPageTitle.
DocumentStepModel toDocumentStepModel(ApiV1_DocumentStepModel wire) {
    DocumentStepModel out;
    out.captureTitle = std::move(wire.captureTitle);
    out.confirmationTitle = std::move(wire.confirmationTitle);
    out.captureDescription = std::move(wire.captureDescription);
    out.confirmationPageTitle = std::move(wire.confirmationPageTitle);  // by name, not position
    out.confirmationDescription = std::move(wire.confirmationDescription);
    return out;
}

DocumentVersion toDocumentVersion(ApiV1_DocumentVersion wire) {
    // Built empty: every field is set below, none keeps an initial text by accident.
    DocumentVersion out{DocumentVersion::Empty{}};
    // Copies the 74 v1 rows, then sets each v2-only row to its table initial value. Only after
    // that does an absent isHidden become false.
    KYREL_APIV1_DOCUMENT_VERSION_FIELDS(KYREL_APIV1_COPY_5)
#define KYREL_APIV1_FIXED(kind, member, key, wireKey, init) out.member = init;
    KYREL_DOCUMENT_VERSION_V2_ONLY_FIELDS(KYREL_APIV1_FIXED)
#undef KYREL_APIV1_FIXED
    out.isHidden = out.isHidden.value_or(false);
    return out;
}

// On v1 the document id is already a string, so it is moved as is, without id conversion.
DocumentModel toDocumentModel(ApiV1_DocumentModel wire) {
    DocumentModel out;
    out.id = std::move(wire.id);
    out.versions = eachOf<DocumentVersion>(std::move(wire.versions), toDocumentVersion);
    return out;
}

// The value is wrapped in an optional just before the call, so buttons always returns a value and
// the dereference is never of an absent result.
ButtonTextModel toButtonTextModel(ApiV1_ButtonTextModel wire) {
    return *buttons<ButtonTextModel>(std::optional(std::move(wire)));
}

ButtonColorModel toButtonColorModel(ApiV1_ButtonColorModel wire) {
    return *buttons<ButtonColorModel>(std::optional(std::move(wire)));
}

ButtonTextColorModel toButtonTextColorModel(ApiV1_ButtonTextColorModel wire) {
    return *buttons<ButtonTextColorModel>(std::optional(std::move(wire)));
}

// Rows of kind Id or IdList go through idText or idTexts. The rest pass through unchanged.
StepConfig toStepConfig(ApiV1_StepConfig wire) {
    StepConfig out;  // the rows API v1 lacks (identifier and the two switches) stay absent
    KYREL_STEP_CONFIG_V1_FIELDS(KYREL_APIV1_COPY_3)
    return out;
}

GeneralConfig toGeneralConfig(ApiV1_GeneralConfig wire) {
    // A GeneralConfig built in code holds default texts; every field is assigned below.
    GeneralConfig out;
    // Copies every v1 row, mainDescriptionText included as the empty text. That overwrites the
    // default texts of a GeneralConfig built in code.
    KYREL_GENERAL_CONFIG_V1_FIELDS(KYREL_APIV1_COPY_4)
    // What API v1 does not deliver: the switches are off, the texts absent.
#define KYREL_APIV1_NOT_DELIVERED(kind, member, key, init) out.member = notDelivered<apiv1kinds::kind>();
    KYREL_GENERAL_CONFIG_V2_ONLY_FIELDS(KYREL_APIV1_NOT_DELIVERED)
#undef KYREL_APIV1_NOT_DELIVERED
    out.clearText.reset();
    // clearText is reset after the v2-only rows, so it ends up absent whatever the steps above
    // left in it.
    return out;
}

// A missing general section stays absent. Step configs are converted one by one, in order.
AppConfigModel toAppConfigModel(ApiV1_AppConfigModel wire) {
    AppConfigModel out;
    if (wire.generalconfigs) out.generalconfigs = toGeneralConfig(std::move(*wire.generalconfigs));
    out.stepConfig = eachOf<StepConfig>(std::move(wire.stepConfig), toStepConfig);
    return out;
}

// A decode error is returned unchanged, with its key path. The conversion after a successful
// decode cannot fail.
json::Result<AppConfigModel> decodeAppConfigV1(std::string_view body) {
    auto wire = json::decode<ApiV1_AppConfigModel>(body);
    if (!wire) return wire.error();
    return toAppConfigModel(std::move(*wire));
}

}  // namespace kyrel
