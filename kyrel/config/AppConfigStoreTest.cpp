#include "kyrel/config/AppConfigStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kyrel {
namespace {

/// A tree from a compact description: per step, per document (id or no id), the version types.
/// An empty optional stands for an absent list.
using Versions = std::optional<std::vector<std::string>>;
struct Doc {
    std::optional<std::string> id;
    Versions types;
};
using Step = std::optional<std::vector<Doc>>;

AppConfigModel tree(const std::vector<Step>& steps) {
    AppConfigModel config;
    config.stepConfig.emplace();
    for (const Step& s : steps) {
        StepConfig step;
        if (s) {
            step.documents.emplace();
            for (const Doc& d : *s) {
                DocumentModel document{d.id, std::nullopt};
                if (d.types) {
                    document.versions.emplace();
                    int n = 0;
                    for (const std::string& t : *d.types) {
                        DocumentVersion v;
                        v.type = t;
                        v.title = t + "#" + std::to_string(n++);
                        document.versions->push_back(v);
                    }
                }
                step.documents->push_back(document);
            }
        }
        config.stepConfig->push_back(step);
    }
    return config;
}

TEST(DocumentLookup, Scenarios) {
    struct Case {
        const char* name;
        AppConfigModel config;
        CaptureStepKind step;
        const char* stepType;
        std::optional<std::string> docId;
        std::optional<std::string> versionTitle;  // none: no result
    };
    const std::vector<Step> idAndSelfie = {
        std::vector<Doc>{{"ID", std::vector<std::string>{"TUR_ID_0", "TUR_ID_1"}},
                         {"PA", std::vector<std::string>{"TUR_PA_1", "TUR_PA_0"}}},
        std::vector<Doc>{{"SE", std::vector<std::string>{"XXX_SE_0", "XXX_SE_1"}}},
        std::vector<Doc>{{"SG", std::vector<std::string>{"XXX_SG_0"}}},
    };
    const Case cases[] = {
        {"ID capture, new card", tree(idAndSelfie), CaptureStepKind::idCapture, "TUR_ID_1", "ID",
         "TUR_ID_1#1"},
        {"NFC, old passport", tree(idAndSelfie), CaptureStepKind::nfc, "TUR_PA_0", "PA", "TUR_PA_0#1"},
        {"selfie ignores its own type", tree(idAndSelfie), CaptureStepKind::selfie, "TUR_ID_1", "SE",
         "XXX_SE_0#0"},
        {"pose estimation", tree(idAndSelfie), CaptureStepKind::poseEstimation, "", "SE", "XXX_SE_0#0"},
        {"auto selfie", tree(idAndSelfie), CaptureStepKind::autoSelfie, "X", "SE", "XXX_SE_0#0"},
        {"signature has its fixed code", tree(idAndSelfie), CaptureStepKind::signature, "TUR_ID_1", "SG",
         "XXX_SG_0#0"},
        {"case-sensitive", tree(idAndSelfie), CaptureStepKind::document, "tur_id_1", std::nullopt,
         std::nullopt},
        {"no match selects nothing", tree(idAndSelfie), CaptureStepKind::document, "XXX_DL_0", std::nullopt,
         std::nullopt},
        {"first of two entries wins",
         tree({std::vector<Doc>{{"A", std::vector<std::string>{"TUR_ID_1"}}},
               std::vector<Doc>{{"B", std::vector<std::string>{"TUR_ID_1"}}}}),
         CaptureStepKind::idCapture, "TUR_ID_1", "A", "TUR_ID_1#0"},
        {"first matching version", tree({std::vector<Doc>{{"A", std::vector<std::string>{"X", "Y", "Y"}}}}),
         CaptureStepKind::document, "Y", "A", "Y#1"},
        {"a later step without documents is skipped",
         tree({std::vector<Doc>{{"A", std::vector<std::string>{"TUR_ID_1"}}}, std::nullopt}),
         CaptureStepKind::idCapture, "TUR_ID_1", "A", "TUR_ID_1#0"},
        {"an earlier step without documents is skipped",
         tree({std::nullopt, std::vector<Doc>{{"A", std::vector<std::string>{"TUR_ID_1"}}}}),
         CaptureStepKind::idCapture, "TUR_ID_1", "A", "TUR_ID_1#0"},
        {"a document without versions is skipped",
         tree({std::vector<Doc>{{"A", std::nullopt}, {"B", std::vector<std::string>{"TUR_ID_1"}}}}),
         CaptureStepKind::idCapture, "TUR_ID_1", "B", "TUR_ID_1#0"},
        {"all documents lists empty", tree({std::vector<Doc>{}, std::vector<Doc>{}}), CaptureStepKind::nfc,
         "TUR_ID_1", std::nullopt, std::nullopt},
        {"matching document without id: the document step starts too",
         tree({std::vector<Doc>{{std::nullopt, std::vector<std::string>{"X"}}}}), CaptureStepKind::document,
         "X", std::nullopt, "X#0"},
        {"signature document without id",
         tree({std::vector<Doc>{{std::nullopt, std::vector<std::string>{"XXX_SG_0"}}}}),
         CaptureStepKind::signature, "", std::nullopt, "XXX_SG_0#0"},
        {"no step list", AppConfigModel{}, CaptureStepKind::idCapture, "TUR_ID_1", std::nullopt,
         std::nullopt},
    };
    auto& store = AppConfigStore::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.setAppConfiguration(c.config);
        auto match = store.findDocumentVersion(documentLookupCode(c.step, c.stepType));
        ASSERT_EQ(match.has_value(), c.versionTitle.has_value());
        if (match) {
            EXPECT_EQ(match->documentId, c.docId);
            EXPECT_EQ(match->version.title, c.versionTitle);
        }
    }
    // A version without a type never matches, even an empty code.
    AppConfigModel untyped = tree({std::vector<Doc>{{"A", std::vector<std::string>{"X"}}}});
    (*(*untyped.stepConfig)[0].documents)[0].versions->at(0).type.reset();
    store.setAppConfiguration(untyped);
    EXPECT_FALSE(store.findDocumentVersion(""));
    store.resetForTesting();
    EXPECT_FALSE(store.findDocumentVersion("X"));
}

class AppConfigStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { AppConfigStore::shared().resetForTesting(); }
    void TearDown() override { AppConfigStore::shared().resetForTesting(); }
};

TEST_F(AppConfigStoreTest, ReplacesTheTreeWholeAndReadersKeepTheirSnapshot) {
    auto& store = AppConfigStore::shared();
    EXPECT_EQ(store.appConfiguration(), nullptr);
    EXPECT_FALSE(store.findDocumentVersion("A"));

    store.setAppConfiguration(tree({std::vector<Doc>{{"first", std::vector<std::string>{"A"}}}}));
    auto snapshot = store.appConfiguration();
    EXPECT_EQ(store.findDocumentVersion("A")->documentId, "first");

    store.setAppConfiguration(tree({std::vector<Doc>{{"second", std::vector<std::string>{"B"}}}}));
    EXPECT_FALSE(store.findDocumentVersion("A"));  // nothing of the first tree is merged in
    EXPECT_EQ(store.findDocumentVersion("B")->documentId, "second");
    EXPECT_EQ((*(*snapshot->stepConfig)[0].documents)[0].id, "first");
    EXPECT_EQ(&AppConfigStore::shared(), &store);
}

TEST_F(AppConfigStoreTest, ConcurrentReadersSeeWholeTrees) {
    auto& store = AppConfigStore::shared();
    // Each tree holds one step entry per document, all with the same id: a reader that saw a
    // mixture would find two different ids.
    auto uniform = [](const std::string& id) {
        std::vector<Step> steps(5, std::vector<Doc>{{id, std::vector<std::string>{"T"}}});
        return tree(steps);
    };
    store.setAppConfiguration(uniform("0"));
    std::atomic<bool> mixed{false};
    std::thread writer([&] {
        for (int i = 1; i <= 200; ++i) store.setAppConfiguration(uniform(std::to_string(i)));
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto snapshot = store.appConfiguration();
                const auto& first = (*(*snapshot->stepConfig)[0].documents)[0].id;
                for (const auto& step : *snapshot->stepConfig) {
                    if ((*step.documents)[0].id != first) mixed = true;
                }
                (void)store.findDocumentVersion("T");
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_FALSE(mixed);
    EXPECT_EQ(store.findDocumentVersion("T")->documentId, "200");
}

}  // namespace
}  // namespace kyrel
