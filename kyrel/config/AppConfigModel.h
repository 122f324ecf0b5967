#pragma once
// The app configuration tree every step reads: general texts, colours and switches, the
// verification steps with their per-status buttons, each step's documents, each document's
// versions with their capture rules and texts, and the texts of each page of a version.
//
// Every record is a plain value; every field is optional. The system builds the tree from
// the server's wire form (kyrel/api/v2); the JSON coding here exists for the host: an absent
// or null key leaves a field empty, a value of the wrong JSON type fails the whole decode,
// unknown keys are ignored, and encoding writes only the fields that hold a value.
//
// Fields are declared in coding-key order (see ConfigFieldTables.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/config/ConfigFieldTables.h"

namespace kyrel {

struct DocumentStepModel;
struct DocumentVersion;
struct DocumentModel;
struct ButtonTextModel;
struct ButtonColorModel;
struct ButtonTextColorModel;
struct StepConfig;

/// The value types that the field kinds of ConfigFieldTables.h stand for in the public tree.
namespace configkinds {
using Text = std::string;
using Int = std::int64_t;
using Bool = bool;
using Float = float;
using TextList = std::vector<std::string>;
using Id = std::string;
using IdList = std::vector<std::string>;
using Steps = std::vector<DocumentStepModel>;
using Documents = std::vector<DocumentModel>;
using ButtonText = ButtonTextModel;
using ButtonColor = ButtonColorModel;
using ButtonTextColor = ButtonTextColorModel;
}  // namespace configkinds

#define KYREL_CONFIG_MEMBER(kind, member, key) std::optional<configkinds::kind> member;
#define KYREL_CONFIG_MEMBER_INIT(kind, member, key, init) std::optional<configkinds::kind> member = init;
#define KYREL_CONFIG_VERSION_MEMBER(kind, member, key, wireKey, init) std::optional<configkinds::kind> member;

/// Texts of one page of a document version (one element per page to capture).
struct DocumentStepModel {
    std::optional<std::string> captureTitle;
    std::optional<std::string> confirmationTitle;
    std::optional<std::string> captureDescription;
    std::optional<std::string> confirmationPageTitle;
    std::optional<std::string> confirmationDescription;
    bool operator==(const DocumentStepModel&) const = default;
};

/// The 91 fields of a document version (see DocumentVersion).
struct DocumentVersionFields {
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_CONFIG_VERSION_MEMBER)
    bool operator==(const DocumentVersionFields&) const = default;
};

/// One concrete form of a document, named by its document type code in `type`. A record built
/// in code holds the initial texts of the field table; decoding and the conversions set every
/// field, and build from an empty record so the initial texts are never made only to be
/// replaced.
struct DocumentVersion : DocumentVersionFields {
    struct Empty {};
    DocumentVersion();
    explicit DocumentVersion(Empty) {}
    bool operator==(const DocumentVersion&) const = default;
};

/// One document a step accepts: its id and its versions in the server's order.
struct DocumentModel {
    std::optional<std::string> id;
    std::optional<std::vector<DocumentVersion>> versions;
    bool operator==(const DocumentModel&) const = default;
};

/// The step button's text for each document status.
struct ButtonTextModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_CONFIG_MEMBER)
    bool operator==(const ButtonTextModel&) const = default;
};

/// The step button's colour (hexadecimal RGB text) for each document status.
struct ButtonColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_CONFIG_MEMBER)
    bool operator==(const ButtonColorModel&) const = default;
};

/// The colour (hexadecimal RGB text) of the step button's text for each document status.
struct ButtonTextColorModel {
    KYREL_STATUS_BUTTON_FIELDS(KYREL_CONFIG_MEMBER)
    bool operator==(const ButtonTextColorModel&) const = default;
};

/// One verification step. The system itself reads only `documents` (document lookup).
struct StepConfig {
    KYREL_STEP_CONFIG_FIELDS(KYREL_CONFIG_MEMBER)
    bool operator==(const StepConfig&) const = default;
};

/// The general section: theme colours (hexadecimal RGB texts), shared screen texts, NFC alert
/// texts and global switches. `clearText` has no JSON key: only the host sets it.
struct GeneralConfig {
    KYREL_GENERAL_CONFIG_FIELDS(KYREL_CONFIG_MEMBER_INIT)
    std::optional<std::string> clearText;
    bool operator==(const GeneralConfig&) const = default;
};

/// The root: the general section and the step entries in the server's order.
struct AppConfigModel {
    std::optional<GeneralConfig> generalconfigs;        // "general_configs"
    std::optional<std::vector<StepConfig>> stepConfig;  // "step_configs"
    bool operator==(const AppConfigModel&) const = default;
};

#undef KYREL_CONFIG_MEMBER
#undef KYREL_CONFIG_MEMBER_INIT
#undef KYREL_CONFIG_VERSION_MEMBER

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::DocumentStepModel);
KYREL_JSON_RECORD(kyrel::DocumentVersion);
KYREL_JSON_RECORD(kyrel::DocumentModel);
KYREL_JSON_RECORD(kyrel::ButtonTextModel);
KYREL_JSON_RECORD(kyrel::ButtonColorModel);
KYREL_JSON_RECORD(kyrel::ButtonTextColorModel);
KYREL_JSON_RECORD(kyrel::StepConfig);
KYREL_JSON_RECORD(kyrel::GeneralConfig);
KYREL_JSON_RECORD(kyrel::AppConfigModel);
