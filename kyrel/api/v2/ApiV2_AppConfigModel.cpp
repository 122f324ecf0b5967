/*
 * Converts the API v2 wire records of the app configuration into the public tree, and decodes a v2
 * body straight into that tree. The codec macros bind each wire record to its field table so that
 * the wire records can read and write JSON. The toPublic overloads copy a wire record field by
 * field, recursing through optionals and lists, and move texts when given an rvalue.
 * decodeAppConfigV2 skips the wire records: readWireRoot and the readWire overloads walk the
 * parsed JSON and fill public records in wire key order. They apply the same document-version
 * defaults as the conversion.
 */
#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

#include <type_traits>

#include "kyrel/config/ConfigTableCodec.h"

// Each codec pairs a record with its field table and row shape; document versions use the
// five-column readers and writers, which take that table's wire-key column.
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

KYREL_CFG_ROOT_CODEC(kyrel::ApiV2_AppConfigModel)

namespace kyrel {
namespace {

// Field-wise conversion: plain values are copied (or moved out of a document that is going
// away), wire records become their public counterparts, lists keep their order, and an absent
// value stays absent.
template <class T>
using Plain = std::remove_cvref_t<T>;

// Numbers and strings map to themselves; std::forward moves a string out of an rvalue wire field
// and copies it from an lvalue.
template <class T>
requires std::is_arithmetic_v<Plain<T>> || std::is_same_v<Plain<T>, std::string> Plain<T> toPublic(
    T&& value) {
    return std::forward<T>(value);
}

// Step texts are assigned by member name; each std::forward is applied to a different member, so
// moving one text out of an rvalue wire leaves the others untouched.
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

// List overload, chosen for any type with an allocator_type except std::string, which has one too
// but must use the plain overload; a vector of ApiV2_StepConfig becomes a vector of StepConfig.
template <class W>
auto toPublic(W&& list) -> std::vector<decltype(toPublic(std::forward<W>(list).front()))>
requires requires {
    typename Plain<W>::allocator_type;
} &&(!std::is_same_v<Plain<W>, std::string>) {
    std::vector<decltype(toPublic(std::forward<W>(list).front()))> out;
    out.reserve(list.size());
    for (auto& element : list) {
        // An rvalue list hands each element over as an rvalue so its texts move; an lvalue list is
        // only read.
        if constexpr (std::is_rvalue_reference_v<W&&>) {
            out.push_back(toPublic(std::move(element)));
        } else {
            out.push_back(toPublic(element));
        }
    }
    return out;
}

// Chosen only when the type is exactly std::optional of its value_type, so vectors, which also
// have value_type, never match; optional<ApiV2_GeneralConfig> becomes optional<GeneralConfig>.
template <class W>
auto toPublic(W&& value) -> std::optional<decltype(toPublic(*std::forward<W>(value)))>
requires requires {
    typename Plain<W>::value_type;
} && std::is_same_v<Plain<W>, std::optional<typename Plain<W>::value_type>> {
    if (!value) return std::nullopt;
    return toPublic(*std::forward<W>(value));
}

// Each copy macro takes one row shape of the field tables (3, 4 or 5 columns) and uses only the
// member name, so public and wire records must share member names.
#define KYREL_COPY_3(kind, member, key) out.member = toPublic(std::forward<W>(wire).member);
#define KYREL_COPY_4(kind, member, key, init) out.member = toPublic(std::forward<W>(wire).member);
#define KYREL_COPY_5(kind, member, key, wireKey, init) out.member = toPublic(std::forward<W>(wire).member);

// The three button records share one field table, so this one template fills each of the three
// public button types.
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

// What an absent `isHidden` or `showOnlyArrow` of the wire form means in the public tree.
void applyVersionDefaults(DocumentVersion& version) {
    // Runs after every field is filled, both in the conversion and in direct decoding, so both
    // paths yield the same version; present values stay as they are.
    version.isHidden = version.isHidden.value_or(false);
    version.showOnlyArrow = version.showOnlyArrow.value_or(true);
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentVersion> DocumentVersion toPublic(W&& wire) {
    // Built from the Empty tag, as the list reader does for each version element, and then every
    // table field is assigned.
    DocumentVersion out{DocumentVersion::Empty{}};
    KYREL_DOCUMENT_VERSION_FIELDS(KYREL_COPY_5)
    applyVersionDefaults(out);
    return out;
}

template <class W>
requires std::is_same_v<Plain<W>, ApiV2_DocumentModel> DocumentModel toPublic(W&& wire) {
    DocumentModel out;
    // The id is a text, so plain assignment is enough; versions goes through the optional and list
    // overloads.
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

// Only the two root members exist; the direct reader fills them from the keys "general_configs"
// and "step_configs".
template <class W>
requires std::is_same_v<Plain<W>, ApiV2_AppConfigModel> AppConfigModel toPublic(W&& wire) {
    AppConfigModel out;
    out.generalconfigs = toPublic(std::forward<W>(wire).generalconfigs);
    out.stepConfig = toPublic(std::forward<W>(wire).stepConfig);
    return out;
}

// The wire form decoded straight into the public tree: the wire keys in the wire records' order
// (so the same first error is reported), public records as targets, and the conversion's
// defaults. No wire record is built only to be moved from; texts come out of the parsed tree.
// Records whose two forms share keys and order (general section, buttons) use the public codec.
using json::Decoder;

// Declared ahead so that the list reader template can find readWire for records nested in other
// records, such as versions inside documents.
bool readWire(Decoder& d, DocumentStepModel& out);
bool readWire(Decoder& d, DocumentVersion& out);
bool readWire(Decoder& d, DocumentModel& out);
bool readWire(Decoder& d, StepConfig& out);

// Members without their own wire reader, such as texts, numbers and the general section, use the
// decoder's readMember.
template <class M>
bool readWireMember(Decoder& d, const char* key, M& out) {
    return d.readMember(key, out, false);
}

// A list of records that have a wire reader: absent or null leaves it absent, as readMember does.
template <class R>
requires requires(Decoder& d, R& record) {
    readWire(d, record);
}
// Chosen for lists of any record that has a readWire overload: step models, versions, documents
// and step configs.
bool readWireMember(Decoder& d, const char* key, std::optional<std::vector<R>>& out) {
    const json::Value* list = d.findMember(key);
    // A missing key and JSON null both leave the list absent and count as success; an empty array
    // gives a present, empty list.
    if (list == nullptr || list->is_null()) {
        out.reset();
        return true;
    }
    // The callbacks are captureless lambdas that get a void* target, so the record type is
    // restored by cast, and d.node() is the value being visited.
    auto readList = [](Decoder& d, void* target) {
        auto& records = *static_cast<std::optional<std::vector<R>>*>(target);
        const json::Value& v = d.node();
        if (!v.is_array()) return d.fail("expected an array");
        // emplace makes the list present before its first element is read, and reserve sizes it to
        // the array.
        records.emplace().reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto readOne = [](Decoder& d, void* record) { return readWire(d, *static_cast<R*>(record)); };
            if constexpr (std::is_same_v<R, DocumentVersion>) {
                records->emplace_back(DocumentVersion::Empty{});
            } else {
                records->emplace_back();
            }
            // Each element is visited under a segment that holds its index, so an error in element
            // 2 of "versions" reports that index under that key.
            if (!d.visit(v[i], json::PathSegment{{}, i, true}, readOne, &records->back())) return false;
        }
        return true;
    };
    // The list is visited under its key's segment, so element paths nest as key, then index.
    return d.visit(*list, json::PathSegment{key}, readList, &out);
}

// Each table row expands to "&& readWireMember(...)"; after a leading true this gives a chain in
// table order that stops at the first failing member. The five-column form reads the wire key.
#define KYREL_READ_WIRE_3(kind, member, key) &&readWireMember(d, key, out.member)
#define KYREL_READ_WIRE_5(kind, member, key, wireKey, init) &&readWireMember(d, wireKey, out.member)

bool readWire(Decoder& d, DocumentStepModel& out) {
    // A node that is not an object fails here, before any member is read, and the error carries
    // that node's path.
    if (!d.node().is_object()) return d.fail("expected an object");
    return readWireMember(d, "captureTitle", out.captureTitle) &&
           readWireMember(d, "confirmationTitle", out.confirmationTitle) &&
           readWireMember(d, "captureDescription", out.captureDescription) &&
           readWireMember(d, "confirmationDescription", out.confirmationDescription) &&
           readWireMember(d, "confirmationPageTitle", out.confirmationPageTitle);
}

bool readWire(Decoder& d, DocumentVersion& out) {
    if (!d.node().is_object()) return d.fail("expected an object");
    // Defaults are applied only after every member has been read.
    if (!(true KYREL_DOCUMENT_VERSION_FIELDS(KYREL_READ_WIRE_5))) return false;
    applyVersionDefaults(out);
    return true;
}

bool readWire(Decoder& d, DocumentModel& out) {
    if (!d.node().is_object()) return d.fail("expected an object");
    return readWireMember(d, "id", out.id) && readWireMember(d, "versions", out.versions);
}

bool readWire(Decoder& d, StepConfig& out) {
    if (!d.node().is_object()) return d.fail("expected an object");
    return true KYREL_STEP_CONFIG_FIELDS(KYREL_READ_WIRE_3);
}

// The bounds check runs before any member is read. The general section then goes through
// readMember, and the step configs go through the list reader.
bool readWireRoot(Decoder& d, void* target) {
    auto& out = *static_cast<AppConfigModel*>(target);
    if (!d.node().is_object()) return d.fail("expected an object");
    return checkAppConfigBounds(d) && readWireMember(d, "general_configs", out.generalconfigs) &&
           readWireMember(d, "step_configs", out.stepConfig);
}

#undef KYREL_READ_WIRE_3
#undef KYREL_READ_WIRE_5

}  // namespace

// The exported conversions take lvalues, so each text is copied from the wire record.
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
// Passes the wire record on as an rvalue, so the lists and texts are moved into the public tree.
AppConfigModel toAppConfigModel(ApiV2_AppConfigModel&& wire) {
    return toPublic(std::move(wire));
}

json::Result<AppConfigModel> decodeAppConfigV2(std::string_view body) {
    // The parsed tree is read once, row by row: its texts move into the tree handed out.
    AppConfigModel tree;
    // readWireRoot fills the tree from the parsed document; an error, when there is one, is
    // returned and the partly filled tree is dropped.
    if (auto error = json::detail::decodeText(body, readWireRoot, &tree, json::TextHandling::move))
        return std::move(*error);
    return tree;
}

}  // namespace kyrel
