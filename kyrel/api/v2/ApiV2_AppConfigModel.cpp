#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

#include <type_traits>

#include "kyrel/config/ConfigTableCodec.h"

KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonTextModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_ButtonTextColorModel, KYREL_STATUS_BUTTON_FIELDS, KYREL_CFG_READ_3,
                      KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_StepConfig, KYREL_STEP_CONFIG_FIELDS, KYREL_CFG_READ_3, KYREL_CFG_WRITE_3)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_GeneralConfig, KYREL_GENERAL_CONFIG_FIELDS, KYREL_CFG_READ_4,
                      KYREL_CFG_WRITE_4)
KYREL_CFG_TABLE_CODEC(kyrel::ApiV2_DocumentVersion, KYREL_DOCUMENT_VERSION_FIELDS, KYREL_CFG_READ_WIRE_5,
                      KYREL_CFG_WRITE_WIRE_5)

KYREL_JSON_FIELDS(kyrel::ApiV2_DocumentStepModel,
                  field("captureTitle", &ApiV2_DocumentStepModel::captureTitle),
                  field("confirmationTitle", &ApiV2_DocumentStepModel::confirmationTitle),
                  field("captureDescription", &ApiV2_DocumentStepModel::captureDescription),
                  field("confirmationDescription", &ApiV2_DocumentStepModel::confirmationDescription),
                  field("confirmationPageTitle", &ApiV2_DocumentStepModel::confirmationPageTitle))

KYREL_JSON_FIELDS(kyrel::ApiV2_DocumentModel, field("id", &ApiV2_DocumentModel::id),
                  field("versions", &ApiV2_DocumentModel::versions))

KYREL_JSON_FIELDS(kyrel::ApiV2_AppConfigModel,
                  field("general_configs", &ApiV2_AppConfigModel::generalconfigs),
                  field("step_configs", &ApiV2_AppConfigModel::stepConfig))

namespace kyrel {
namespace {

// Field-wise conversion: plain values are copied (or moved out of a document that is going
// away), wire records become their public counterparts, lists keep their order, and an absent
// value stays absent.
template <class T>
using Plain = std::remove_cvref_t<T>;

template <class T>
requires std::is_arithmetic_v<Plain<T>> || std::is_same_v<Plain<T>, std::string> Plain<T> toPublic(
    T&& value) {
    return std::forward<T>(value);
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentStepModel> DocumentStepModel toPublic(W&& wire) {
    DocumentStepModel out;
    out.captureTitle = std::forward<W>(wire).captureTitle;
    out.confirmationTitle = std::forward<W>(wire).confirmationTitle;
    out.captureDescription = std::forward<W>(wire).captureDescription;
    out.confirmationPageTitle = std::forward<W>(wire).confirmationPageTitle;  // matched by name, not position
    out.confirmationDescription = std::forward<W>(wire).confirmationDescription;
    return out;
}

// Declared first so that the list and optional forms below can find them.
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentStepModel> DocumentStepModel toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonTextModel> ButtonTextModel toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonColorModel> ButtonColorModel toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonTextColorModel> ButtonTextColorModel toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentVersion> DocumentVersion toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentModel> DocumentModel toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_StepConfig> StepConfig toPublic(W&& wire);
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_GeneralConfig> GeneralConfig toPublic(W&& wire);

template <class W>
auto toPublic(W&& list) -> std::vector<decltype(toPublic(std::forward<W>(list).front()))>
requires requires {
    typename Plain<W>::allocator_type;
} &&(!std::is_same_v<Plain<W>, std::string>) {
    std::vector<decltype(toPublic(std::forward<W>(list).front()))> out;
    out.reserve(list.size());
    for (auto& element : list) {
        if constexpr (std::is_rvalue_reference_v<W&&>) {
            out.push_back(toPublic(std::move(element)));
        } else {
            out.push_back(toPublic(element));
        }
    }
    return out;
}

template <class W>
auto toPublic(W&& value) -> std::optional<decltype(toPublic(*std::forward<W>(value)))>
requires requires {
    typename Plain<W>::value_type;
} && std::is_same_v<Plain<W>, std::optional<typename Plain<W>::value_type>> {
    if (!value) return std::nullopt;
    return toPublic(*std::forward<W>(value));
}

#define KYREL_COPY_3(kind, member, key) out.member = toPublic(std::forward<W>(wire).member);
#define KYREL_COPY_4(kind, member, key, init) out.member = toPublic(std::forward<W>(wire).member);
#define KYREL_COPY_5(kind, member, key, wireKey, init) out.member = toPublic(std::forward<W>(wire).member);

template <class Out, class W>
Out statusButtons(W&& wire) {
    Out out;
    KYREL_STATUS_BUTTON_FIELDS(KYREL_COPY_3)
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonTextModel> ButtonTextModel toPublic(W&& wire) {
    return statusButtons<ButtonTextModel>(std::forward<W>(wire));
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonColorModel> ButtonColorModel toPublic(W&& wire) {
    return statusButtons<ButtonColorModel>(std::forward<W>(wire));
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_ButtonTextColorModel> ButtonTextColorModel toPublic(W&& wire) {
    return statusButtons<ButtonTextColorModel>(std::forward<W>(wire));
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentVersion> DocumentVersion toPublic(W&& wire) {
    DocumentVersion out{DocumentVersion::Empty{}};
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_COPY_5)
    out.isHidden = out.isHidden.value_or(false);
    out.showOnlyArrow = out.showOnlyArrow.value_or(true);
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentModel> DocumentModel toPublic(W&& wire) {
    DocumentModel out;
    out.id = std::forward<W>(wire).id;
    out.versions = toPublic(std::forward<W>(wire).versions);
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_StepConfig> StepConfig toPublic(W&& wire) {
    StepConfig out;
    KYREL_STEP_CONFIG_FIELDS(KYREL_COPY_3)
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_GeneralConfig> GeneralConfig toPublic(W&& wire) {
    GeneralConfig out;
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_COPY_4)
    out.clearText.reset();
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_AppConfigModel> AppConfigModel toPublic(W&& wire) {
    AppConfigModel out;
    out.generalconfigs = toPublic(std::forward<W>(wire).generalconfigs);
    out.stepConfig = toPublic(std::forward<W>(wire).stepConfig);
    return out;
}

}  // namespace

DocumentStepModel toDocumentStepModel(const ApiV2_DocumentStepModel& wire) {
    return toPublic(wire);
}
DocumentVersion toDocumentVersion(const ApiV2_DocumentVersion& wire) {
    return toPublic(wire);
}
DocumentModel toDocumentModel(const ApiV2_DocumentModel& wire) {
    return toPublic(wire);
}
ButtonTextModel toButtonTextModel(const ApiV2_ButtonTextModel& wire) {
    return toPublic(wire);
}
ButtonColorModel toButtonColorModel(const ApiV2_ButtonColorModel& wire) {
    return toPublic(wire);
}
ButtonTextColorModel toButtonTextColorModel(const ApiV2_ButtonTextColorModel& wire) {
    return toPublic(wire);
}
StepConfig toStepConfig(const ApiV2_StepConfig& wire) {
    return toPublic(wire);
}
GeneralConfig toGeneralConfig(const ApiV2_GeneralConfig& wire) {
    return toPublic(wire);
}
AppConfigModel toAppConfigModel(const ApiV2_AppConfigModel& wire) {
    return toPublic(wire);
}
AppConfigModel toAppConfigModel(ApiV2_AppConfigModel&& wire) {
    return toPublic(std::move(wire));
}

json::Result<AppConfigModel> decodeAppConfigV2(std::string_view body) {
    // The parsed tree is read once, by field tables: its texts move into the wire records, and
    // from there into the tree handed out, without a copy.
    auto wire = json::decode<ApiV2_AppConfigModel>(body, json::TextHandling::move);
    if (!wire) return wire.error();
    return toAppConfigModel(std::move(*wire));
}

}  // namespace kyrel
