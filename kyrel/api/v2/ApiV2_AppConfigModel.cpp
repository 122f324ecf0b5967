#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

#include <type_traits>

#include "kyrel/config/ConfigTableCodec.h"

KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonTextModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonTextColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_StepConfig, KYREL_STEP_CONFIG_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_GeneralConfig, KYREL_GENERAL_CONFIG_FIELDS, KYREL_CFG_READ_4, KYREL_CFG_WRITE_4)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_DocumentVersion, KYREL_DOCUMENT_VERSION_FIELDS, KYREL_CFG_READ_WIRE_5,
                  KYREL_CFG_WRITE_WIRE_5)

KYREL_JSON_FIELDS(kyrel::ApiV2_DocumentStepModel, field("captureTitle", &ApiV2_DocumentStepModel::captureTitle),
                  field("confirmationTitle", &ApiV2_DocumentStepModel::confirmationTitle),
                  field("captureDescription", &ApiV2_DocumentStepModel::captureDescription),
                  field("confirmationDescription", &ApiV2_DocumentStepModel::confirmationDescription),
                  field("confirmationPageTitle", &ApiV2_DocumentStepModel::confirmationPageTitle))

KYREL_JSON_FIELDS(kyrel::ApiV2_DocumentModel, field("id", &ApiV2_DocumentModel::id),
                  field("versions", &ApiV2_DocumentModel::versions))

KYREL_JSON_FIELDS(kyrel::ApiV2_AppConfigModel, field("general_configs", &ApiV2_AppConfigModel::generalconfigs),
                  field("step_configs", &ApiV2_AppConfigModel::stepConfig))

namespace kyrel {
namespace {

// Field-wise conversion: plain values are copied, wire records become their public
// counterparts, lists keep their order, and an absent value stays absent.
template <class T>
    requires std::is_arithmetic_v<T> || std::is_same_v<T, std::string>
T toPublic(const T& value) {
    return value;
}
ButtonTextModel toPublic(const ApiV2_ButtonTextModel& w) { return toButtonTextModel(w); }
ButtonColorModel toPublic(const ApiV2_ButtonColorModel& w) { return toButtonColorModel(w); }
ButtonTextColorModel toPublic(const ApiV2_ButtonTextColorModel& w) { return toButtonTextColorModel(w); }
DocumentModel toPublic(const ApiV2_DocumentModel& w) { return toDocumentModel(w); }
DocumentVersion toPublic(const ApiV2_DocumentVersion& w) { return toDocumentVersion(w); }
DocumentStepModel toPublic(const ApiV2_DocumentStepModel& w) { return toDocumentStepModel(w); }
StepConfig toPublic(const ApiV2_StepConfig& w) { return toStepConfig(w); }

template <class W>
auto toPublic(const std::vector<W>& list) {
    std::vector<std::decay_t<decltype(toPublic(list.front()))>> out;
    out.reserve(list.size());
    for (const auto& element : list) out.push_back(toPublic(element));
    return out;
}

template <class W>
auto toPublic(const std::optional<W>& value) -> std::optional<std::decay_t<decltype(toPublic(*value))>> {
    if (!value) return std::nullopt;
    return toPublic(*value);
}

}  // namespace

#define KYREL_COPY_3(kind, member, key) out.member = toPublic(wire.member);
#define KYREL_COPY_4(kind, member, key, init) out.member = toPublic(wire.member);
#define KYREL_COPY_5(kind, member, key, wireKey, init) out.member = toPublic(wire.member);

DocumentStepModel toDocumentStepModel(const ApiV2_DocumentStepModel& wire) {
    DocumentStepModel out;
    out.captureTitle = wire.captureTitle;
    out.confirmationTitle = wire.confirmationTitle;
    out.captureDescription = wire.captureDescription;
    out.confirmationPageTitle = wire.confirmationPageTitle;  // matched by name, not position
    out.confirmationDescription = wire.confirmationDescription;
    return out;
}

DocumentVersion toDocumentVersion(const ApiV2_DocumentVersion& wire) {
    DocumentVersion out;
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_COPY_5)
    out.isHidden = wire.isHidden.value_or(false);
    out.showOnlyArrow = wire.showOnlyArrow.value_or(true);
    return out;
}

DocumentModel toDocumentModel(const ApiV2_DocumentModel& wire) {
    DocumentModel out;
    out.id = wire.id;
    out.versions = toPublic(wire.versions);
    return out;
}

ButtonTextModel toButtonTextModel(const ApiV2_ButtonTextModel& wire) {
    ButtonTextModel out;
    KYREL_STATUS_BUTTON_FIELDS(KYREL_COPY_3)
    return out;
}

ButtonColorModel toButtonColorModel(const ApiV2_ButtonColorModel& wire) {
    ButtonColorModel out;
    KYREL_STATUS_BUTTON_FIELDS(KYREL_COPY_3)
    return out;
}

ButtonTextColorModel toButtonTextColorModel(const ApiV2_ButtonTextColorModel& wire) {
    ButtonTextColorModel out;
    KYREL_STATUS_BUTTON_FIELDS(KYREL_COPY_3)
    return out;
}

StepConfig toStepConfig(const ApiV2_StepConfig& wire) {
    StepConfig out;
    KYREL_STEP_CONFIG_FIELDS(KYREL_COPY_3)
    return out;
}

GeneralConfig toGeneralConfig(const ApiV2_GeneralConfig& wire) {
    GeneralConfig out;
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_COPY_4)
    out.clearText.reset();
    return out;
}

AppConfigModel toAppConfigModel(const ApiV2_AppConfigModel& wire) {
    AppConfigModel out;
    if (wire.generalconfigs) out.generalconfigs = toGeneralConfig(*wire.generalconfigs);
    out.stepConfig = toPublic(wire.stepConfig);
    return out;
}

json::Result<AppConfigModel> decodeAppConfigV2(std::string_view body) {
    auto wire = json::decode<ApiV2_AppConfigModel>(body);
    if (!wire) return wire.error();
    return toAppConfigModel(*wire);
}

}  // namespace kyrel
