// Which document version a type selects, in both ways a document without versions is taken: it
// ends the search (the ID capture step) or is passed over (the NFC step and the steps that look
// up through AppConfigStore). Each step's own choice is tested with the step.

#include "kyrel/config/DocumentVersionLookup.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

// Built from the Empty form rather than the default constructor, which fills in an initial
// nfcTitle. nfcTitle then serves purely as a label telling which version was picked.
DocumentVersion version(std::optional<std::string> type, std::string title) {
    DocumentVersion v(DocumentVersion::Empty{});
    v.type = std::move(type);
    v.nfcTitle = std::move(title);
    return v;
}

// Builds a document with only its id and versions list set; passing nullopt gives the "no versions
// list" case.
DocumentModel document(std::optional<std::string> id, std::optional<std::vector<DocumentVersion>> versions) {
    DocumentModel d;
    d.id = std::move(id);
    d.versions = std::move(versions);
    return d;
}

// Builds a step with only its documents list set; nullopt models a step that has no list at all.
StepConfig step(std::optional<std::vector<DocumentModel>> documents) {
    StepConfig s;
    s.documents = std::move(documents);
    return s;
}

// Builds a configuration with only the step list set; the general section stays at its default.
AppConfigModel config(std::optional<std::vector<StepConfig>> steps) {
    AppConfigModel c;
    c.stepConfig = std::move(steps);
    return c;
}

// Runs every case through both MissingVersions modes and compares the chosen version's label and
// document id.
TEST(DocumentVersionLookup, VersionChoiceTable) {
    using V = std::vector<DocumentVersion>;
    using D = std::vector<DocumentModel>;
    using S = std::vector<StepConfig>;
    struct Case {
        const char* name;
        AppConfigModel config;
        std::string type;
        // nfcTitle of the choice when a document without versions ends the search, and when it
        // is passed over.
        std::optional<std::string> endSearch;
        std::optional<std::string> countAsEmpty;
        // Defaults to "ID" because most matches sit in a document with that id. The
        // unnamed-document case overrides it with nullopt.
        std::optional<std::string> documentId = "ID";  // of either choice
    };
    // Only DocumentWithoutVersionsBeforeTheMatch expects different results from the two modes.
    // With endSearch the "PA" document stops the walk, giving none; with countAsEmpty the walk
    // skips it and finds "match".
    const Case cases[] = {
        {"NoStepList", config(std::nullopt), "XXX_ID_0", std::nullopt, std::nullopt},
        {"NoMatch", config(S{step(D{document("ID", V{version("TUR_ID_1", "a")})})}), "XXX_ID_0", std::nullopt,
         std::nullopt},
        {"FirstStepWins",
         config(S{step(D{document("ID", V{version("XXX_ID_0", "first")})}),
                  step(D{document("ID", V{version("XXX_ID_0", "second")})})}),
         "XXX_ID_0", "first", "first"},
        {"FirstDocumentThenFirstVersionWin",
         config(S{step(D{document("DL", V{version("X", "dl")}),
                         document("ID", V{version("XXX_ID_0", "v1"), version("XXX_ID_0", "v2")}),
                         document("ID", V{version("XXX_ID_0", "other")})})}),
         "XXX_ID_0", "v1", "v1"},
        {"LaterStepWithoutDocumentsIsSkipped",
         config(S{step(D{document("ID", V{version("XXX_ID_0", "match")})}), step(std::nullopt)}), "XXX_ID_0",
         "match", "match"},
        {"EarlierStepWithoutDocumentsIsSkipped",
         config(S{step(std::nullopt), step(D{}), step(D{document("ID", V{version("XXX_ID_0", "match")})})}),
         "XXX_ID_0", "match", "match"},
        {"DocumentWithoutVersionsBeforeTheMatch",
         config(S{step(D{document("PA", std::nullopt), document("ID", V{version("XXX_ID_0", "match")})})}),
         "XXX_ID_0", std::nullopt, "match"},
        {"VersionWithoutTypeNeverMatches", config(S{step(D{document("ID", V{version(std::nullopt, "x")})})}), "",
         std::nullopt, std::nullopt},
        {"ExactTextOnly", config(S{step(D{document("ID", V{version("xxx_id_0", "x")})})}), "XXX_ID_0", std::nullopt,
         std::nullopt},
        {"AllDocumentListsEmpty", config(S{step(D{}), step(D{})}), "XXX_ID_0", std::nullopt, std::nullopt},
        {"MatchingDocumentWithoutAnId", config(S{step(D{document(std::nullopt, V{version("XXX_SG_0", "pad")})})}),
         "XXX_SG_0", "pad", "pad", std::nullopt},
    };
    for (const auto& c : cases) {
        // Labels any failing expectation with the case name.
        SCOPED_TRACE(c.name);
        auto ended = findDocumentVersion(c.config, c.type, MissingVersions::endSearch);
        auto passed = findDocumentVersion(c.config, c.type, MissingVersions::countAsEmpty);
        // A missing match is mapped to nullopt, so both sides compare as optional texts.
        EXPECT_EQ(ended ? ended->version.nfcTitle : std::nullopt, c.endSearch);
        EXPECT_EQ(passed ? passed->version.nfcTitle : std::nullopt, c.countAsEmpty);
        // The document id is compared only when a version was found.
        if (ended) EXPECT_EQ(ended->documentId, c.documentId);
        if (passed) EXPECT_EQ(passed->documentId, c.documentId);
    }
}

}  // namespace
}  // namespace kyrel
