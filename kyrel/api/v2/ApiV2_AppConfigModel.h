#pragma once
// The API v2 wire form of the app configuration (the body of
// GET /api/v2/company/<company id>/config/app) and its conversion into the public tree.
//
// Every field is optional with no default: a missing key or JSON null leaves it absent, a
// value of the wrong JSON kind anywhere fails the whole document (with the key path), a null
// list element fails, unknown keys are ignored. These records are internal to the SDK.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"
#include "kyrel/config/AppConfigModel.h"
#include "kyrel/config/ConfigFieldTables.h"

namespace kyrel {

struct ApiV2_DocumentStepModel;
struct ApiV2_DocumentVersion;
struct ApiV2_DocumentModel;
struct ApiV2_ButtonTextModel;
struct ApiV2_ButtonColorModel;
struct ApiV2_ButtonTextColorModel;

/// The value types that the field kinds of ConfigFieldTables.h stand for in the wire form.
namespace apiv2kinds {
using Text = std::string;
using Int = std::int64_t;
using Bool = bool;
using Float = float;
using TextList = std::vector<std::string>;
using Id = std::string;
using IdList = std::vector<std::string>;
using Steps = std::vector<ApiV2_DocumentStepModel>;
using Documents = std::vector<ApiV2_DocumentModel>;
using ButtonText = ApiV2_ButtonTextModel;
using ButtonColor = ApiV2_ButtonColorModel;
using ButtonTextColor = ApiV2_ButtonTextColorModel;
}  // namespace apiv2kinds

#define KYREL_APIV2_MEMBER(kind, member, key) std::optional<apiv2kinds::kind> member;
#define KYREL_APIV2_MEMBER_4(kind, member, key, init) std::optional<apiv2kinds::kind> member;
#define KYREL_APIV2_VERSION_MEMBER(kind, member, key, wireKey, init) std::optional<apiv2kinds::kind> member;

struct ApiV2_DocumentStepModel {
    std::optional<std::string> captureTitle;
    std::optional<std::string> confirmationTitle;
    std::optional<std::string> captureDescription;
    std::optional<std::string> confirmationDescription;
    std::optional<std::string> confirmationPageTitle;
    bool operator==(const ApiV2_DocumentStepModel&) const = default;
};

/// 91 fields; the physical size comes under "width" and "height".
struct ApiV2_DocumentVersion {
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_APIV2_VERSION_MEMBER)
    bool operator==(const ApiV2_DocumentVersion&) const = default;
};

struct ApiV2_DocumentModel {
    std::optional<std::string> id;
    std::optional<std::vector<ApiV2_DocumentVersion>> versions;
    bool operator==(const ApiV2_DocumentModel&) const = default;
};

struct ApiV2_ButtonTextModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV2_MEMBER)
    bool operator==(const ApiV2_ButtonTextModel&) const = default;
};

struct ApiV2_ButtonColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV2_MEMBER)
    bool operator==(const ApiV2_ButtonColorModel&) const = default;
};

struct ApiV2_ButtonTextColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV2_MEMBER)
    bool operator==(const ApiV2_ButtonTextColorModel&) const = default;
};

/// 18 fields.
struct ApiV2_StepConfig {
    KYREL_STEP_CONFIG_FIELDS(KYREL_APIV2_MEMBER)
    bool operator==(const ApiV2_StepConfig&) const = default;
};

/// 45 fields (the public record's `clearText` has no wire counterpart).
struct ApiV2_GeneralConfig {
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_APIV2_MEMBER_4)
    bool operator==(const ApiV2_GeneralConfig&) const = default;
};

struct ApiV2_AppConfigModel {
    std::optional<ApiV2_GeneralConfig> generalconfigs;        // "general_configs"
    std::optional<std::vector<ApiV2_StepConfig>> stepConfig;  // "step_configs"
    bool operator==(const ApiV2_AppConfigModel&) const = default;
};

#undef KYREL_APIV2_MEMBER
#undef KYREL_APIV2_MEMBER_4
#undef KYREL_APIV2_VERSION_MEMBER

// Conversions into the public tree: copies by name that keep order and never fail. A document
// version's absent `isHidden` becomes false and its absent `showOnlyArrow` becomes true.
DocumentStepModel toDocumentStepModel(const ApiV2_DocumentStepModel& wire);
DocumentVersion toDocumentVersion(const ApiV2_DocumentVersion& wire);
DocumentModel toDocumentModel(const ApiV2_DocumentModel& wire);
ButtonTextModel toButtonTextModel(const ApiV2_ButtonTextModel& wire);
ButtonColorModel toButtonColorModel(const ApiV2_ButtonColorModel& wire);
ButtonTextColorModel toButtonTextColorModel(const ApiV2_ButtonTextColorModel& wire);
StepConfig toStepConfig(const ApiV2_StepConfig& wire);
GeneralConfig toGeneralConfig(const ApiV2_GeneralConfig& wire);
AppConfigModel toAppConfigModel(const ApiV2_AppConfigModel& wire);
/// The same, moving the texts out of a document that is no longer needed.
AppConfigModel toAppConfigModel(ApiV2_AppConfigModel&& wire);

/// Decodes a v2 configuration body and converts it into the public tree; the first wrong
/// value anywhere fails the whole body, with its key path.
json::Result<AppConfigModel> decodeAppConfigV2(std::string_view body);
inline json::Result<AppConfigModel> decodeAppConfigV2(ByteView body) {
    return decodeAppConfigV2(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_DocumentStepModel);
KYREL_JSON_RECORD(kyrel::ApiV2_DocumentVersion);
KYREL_JSON_RECORD(kyrel::ApiV2_DocumentModel);
KYREL_JSON_RECORD(kyrel::ApiV2_ButtonTextModel);
KYREL_JSON_RECORD(kyrel::ApiV2_ButtonColorModel);
KYREL_JSON_RECORD(kyrel::ApiV2_ButtonTextColorModel);
KYREL_JSON_RECORD(kyrel::ApiV2_StepConfig);
KYREL_JSON_RECORD(kyrel::ApiV2_GeneralConfig);
KYREL_JSON_RECORD(kyrel::ApiV2_AppConfigModel);
