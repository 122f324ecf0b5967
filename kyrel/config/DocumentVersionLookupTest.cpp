// Which document version a type selects: one table for the ID capture step (a document without
// versions ends the search) and the NFC step (it is passed over).

#include "kyrel/config/DocumentVersionLookup.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

DocumentVersion version(std::optional<std::string> type, std::string title) {
    DocumentVersion v(DocumentVersion::Empty{});
    v.type = std::move(type);
    v.nfcTitle = std::move(title);
    return v;
}

DocumentModel document(std::string id, std::optional<std::vector<DocumentVersion>> versions) {
    DocumentModel d;
    d.id = std::move(id);
    d.versions = std::move(versions);
    return d;
}

StepConfig step(std::optional<std::vector<DocumentModel>> documents) {
    StepConfig s;
    s.documents = std::move(documents);
    return s;
}

AppConfigModel config(std::optional<std::vector<StepConfig>> steps) {
    AppConfigModel c;
    c.stepConfig = std::move(steps);
    return c;
}

TEST(DocumentVersionLookup, VersionChoiceTable) {
    using V = std::vector<DocumentVersion>;
    using D = std::vector<DocumentModel>;
    using S = std::vector<StepConfig>;
    struct Case {
        const char* name;
        AppConfigModel config;
        std::string type;
        std::optional<std::string> capture;  // nfcTitle of the ID capture step's choice
        std::optional<std::string> nfc;      // of the NFC step's choice
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = findDocumentVersion(c.config, c.type, MissingVersions::endSearch);
        auto nfc = findDocumentVersion(c.config, c.type, MissingVersions::countAsEmpty);
        EXPECT_EQ(capture ? capture->version.nfcTitle : std::nullopt, c.capture);
        EXPECT_EQ(nfc ? nfc->version.nfcTitle : std::nullopt, c.nfc);
        if (capture) EXPECT_EQ(capture->documentId, "ID");
    }
}

}  // namespace
}  // namespace kyrel
