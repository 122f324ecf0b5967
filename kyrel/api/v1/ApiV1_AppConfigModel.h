#pragma once
// The API v1 wire form of the app configuration (the body of
// GET /api/v1/company/<company id>/app_configs) and its conversion into the public tree, so the
// steps read the same tree whichever API version the server speaks.
//
// The records are the v2 field tables of kyrel/config/ConfigFieldTables.h less the rows API v1
// lacks, with integer step, form and mandatory-step ids. Every field is optional with no
// default: a missing key or JSON null leaves it absent, a value of the wrong JSON kind anywhere
// (a null list element included) fails the whole document with its key path, unknown keys are
// ignored, and keys match exactly. The general section's `mainDescriptionText` has no key: it
// is never read or written and always holds the empty text. These records are internal.
//
// The conversions never fail and keep every list's length and order; what API v1 does not
// carry gets fixed values (see toGeneralConfig and toDocumentVersion).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/base/Json.h"
#include "kyrel/config/AppConfigModel.h"
#include "kyrel/config/ConfigFieldTables.h"

/// The 74 document-version rows of API v1: the shared table without its v2-only run.
#define KYREL_APIV1_DOCUMENT_VERSION_FIELDS(X) \
    KYREL_DOCUMENT_VERSION_HEAD_FIELDS(X) KYREL_DOCUMENT_VERSION_TAIL_FIELDS(X)

namespace kyrel {

struct ApiV1_DocumentStepModel;
struct ApiV1_DocumentVersion;
struct ApiV1_DocumentModel;
struct ApiV1_ButtonTextModel;
struct ApiV1_ButtonColorModel;
struct ApiV1_ButtonTextColorModel;

/// The value types that the field kinds of ConfigFieldTables.h stand for in the v1 wire form.
namespace apiv1kinds {
using Text = std::string;
using Int = std::int64_t;
using Bool = bool;
using Float = float;
using TextList = std::vector<std::string>;
using Id = std::int64_t;
using IdList = std::vector<std::int64_t>;
using Steps = std::vector<ApiV1_DocumentStepModel>;
using Documents = std::vector<ApiV1_DocumentModel>;
using ButtonText = ApiV1_ButtonTextModel;
using ButtonColor = ApiV1_ButtonColorModel;
using ButtonTextColor = ApiV1_ButtonTextColorModel;
}  // namespace apiv1kinds

#define KYREL_APIV1_MEMBER(kind, member, key) std::optional<apiv1kinds::kind> member;
#define KYREL_APIV1_MEMBER_4(kind, member, key, init) std::optional<apiv1kinds::kind> member;
#define KYREL_APIV1_VERSION_MEMBER(kind, member, key, wireKey, init) std::optional<apiv1kinds::kind> member;

/// The texts of one capture page; the last two are declared in the other order than in the
/// public record (they are matched by name).
struct ApiV1_DocumentStepModel {
    std::optional<std::string> captureTitle;
    std::optional<std::string> confirmationTitle;
    std::optional<std::string> captureDescription;
    std::optional<std::string> confirmationDescription;
    std::optional<std::string> confirmationPageTitle;
    bool operator==(const ApiV1_DocumentStepModel&) const = default;
};

/// 74 fields; the physical size comes under "width" and "height".
struct ApiV1_DocumentVersion {
    KYREL_APIV1_DOCUMENT_VERSION_FIELDS(KYREL_APIV1_VERSION_MEMBER)
    bool operator==(const ApiV1_DocumentVersion&) const = default;
};

/// A document: its id is a JSON string on API v1, unlike the step ids.
struct ApiV1_DocumentModel {
    std::optional<std::string> id;
    std::optional<std::vector<ApiV1_DocumentVersion>> versions;
    bool operator==(const ApiV1_DocumentModel&) const = default;
};

struct ApiV1_ButtonTextModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV1_MEMBER)
    bool operator==(const ApiV1_ButtonTextModel&) const = default;
};

struct ApiV1_ButtonColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV1_MEMBER)
    bool operator==(const ApiV1_ButtonColorModel&) const = default;
};

struct ApiV1_ButtonTextColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_APIV1_MEMBER)
    bool operator==(const ApiV1_ButtonTextColorModel&) const = default;
};

/// 15 fields; `id`, `formID` and `mandatoryStepIDs` are JSON integers.
struct ApiV1_StepConfig {
    KYREL_STEP_CONFIG_V1_FIELDS(KYREL_APIV1_MEMBER)
    bool operator==(const ApiV1_StepConfig&) const = default;
};

/// 42 fields, 41 of them keyed; `mainDescriptionText` is the empty text after construction and
/// after every decode.
struct ApiV1_GeneralConfig {
    KYREL_GENERAL_CONFIG_V1_FIELDS(KYREL_APIV1_MEMBER_4)
    ApiV1_GeneralConfig() { mainDescriptionText = std::string(); }
    bool operator==(const ApiV1_GeneralConfig&) const = default;
};

struct ApiV1_AppConfigModel {
    std::optional<ApiV1_GeneralConfig> generalconfigs;        // "general_configs"
    std::optional<std::vector<ApiV1_StepConfig>> stepConfig;  // "step_configs"
    bool operator==(const ApiV1_AppConfigModel&) const = default;
};

#undef KYREL_APIV1_MEMBER
#undef KYREL_APIV1_MEMBER_4
#undef KYREL_APIV1_VERSION_MEMBER

// Conversions into the public tree: copies by name, ids as decimal text. Each takes the wire
// record by value (pass an rvalue to move its texts instead of copying them).
DocumentStepModel toDocumentStepModel(ApiV1_DocumentStepModel wire);
/// Every one of the 91 fields is set: the 74 of the v1 form copied (`isHidden` absent becomes
/// false, `showOnlyArrow` stays as sent), the seventeen that API v1 lacks at their fixed values
/// (the initial values of the field table: the form texts, "sonraki", and false for
/// `recordVideo` and `hologramDetection`).
DocumentVersion toDocumentVersion(ApiV1_DocumentVersion wire);
DocumentModel toDocumentModel(ApiV1_DocumentModel wire);
ButtonTextModel toButtonTextModel(ApiV1_ButtonTextModel wire);
ButtonColorModel toButtonColorModel(ApiV1_ButtonColorModel wire);
ButtonTextColorModel toButtonTextColorModel(ApiV1_ButtonTextColorModel wire);
/// `identifier`, `isEnabled` and `isOptional` absent.
StepConfig toStepConfig(ApiV1_StepConfig wire);
/// The 42 fields copied (`mainDescriptionText` the empty text); `clearText` and `ttsVoices`
/// absent; `emailOTPEnabled` and `phoneOTPEnabled` false.
GeneralConfig toGeneralConfig(ApiV1_GeneralConfig wire);
AppConfigModel toAppConfigModel(ApiV1_AppConfigModel wire);

/// Decodes a v1 configuration body and converts it into the public tree; the first wrong
/// value anywhere fails the whole body, with its key path.
json::Result<AppConfigModel> decodeAppConfigV1(std::string_view body);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV1_DocumentStepModel);
KYREL_JSON_RECORD(kyrel::ApiV1_DocumentVersion);
KYREL_JSON_RECORD(kyrel::ApiV1_DocumentModel);
KYREL_JSON_RECORD(kyrel::ApiV1_ButtonTextModel);
KYREL_JSON_RECORD(kyrel::ApiV1_ButtonColorModel);
KYREL_JSON_RECORD(kyrel::ApiV1_ButtonTextColorModel);
KYREL_JSON_RECORD(kyrel::ApiV1_StepConfig);
KYREL_JSON_RECORD(kyrel::ApiV1_GeneralConfig);
KYREL_JSON_RECORD(kyrel::ApiV1_AppConfigModel);
