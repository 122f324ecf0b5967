/*
 * Tests the process-wide store: whole-tree replacement, readers keeping an older snapshot, its
 * version lookup, and concurrent reads during a stream of writes. Trees come from tree(), and the
 * fixture resets the singleton around each test so state does not leak between tests.
 */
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

// A step given as an empty optional gets no document list, and a Doc without types gets no
// versions list. Each version is titled type plus "#" plus its index, so the first "XXX_SG_0" is
// "XXX_SG_0#0" and a match shows which entry was found.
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
    // The second tree has no version of type "A", so the lookup finds none.
    EXPECT_FALSE(store.findDocumentVersion("A"));  // nothing of the first tree is merged in
    EXPECT_EQ(store.findDocumentVersion("B")->documentId, "second");
    // The snapshot taken before the replacement still shows the first tree.
    EXPECT_EQ((*(*snapshot->stepConfig)[0].documents)[0].id, "first");
    EXPECT_EQ(&AppConfigStore::shared(), &store);
}

TEST_F(AppConfigStoreTest, ItsLookupPassesOverADocumentWithoutVersionsAndKeepsAMatchWithoutAnId) {
    auto& store = AppConfigStore::shared();
    store.setAppConfiguration(
        tree({std::vector<Doc>{{"PA", std::nullopt}, {std::nullopt, std::vector<std::string>{"XXX_SG_0"}}}}));
    auto match = store.findDocumentVersion(kSignatureDocumentCode);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->documentId, std::nullopt);
    EXPECT_EQ(match->version.title, "XXX_SG_0#0");
}

TEST_F(AppConfigStoreTest, ConcurrentReadersSeeWholeTrees) {
    auto& store = AppConfigStore::shared();
    // Each tree holds one step entry per document, all with the same id: a reader that saw a
    // mixture would find two different ids.
    auto uniform = [](const std::string& id) {
        // Five steps, each with one document of the same id and type "T".
        std::vector<Step> steps(5, std::vector<Doc>{{id, std::vector<std::string>{"T"}}});
        return tree(steps);
    };
    store.setAppConfiguration(uniform("0"));
    std::atomic<bool> mixed{false};
    std::thread writer([&] {
        // Installs 200 trees in order, so once joined the stored tree is the one with id "200".
        for (int i = 1; i <= 200; ++i) store.setAppConfiguration(uniform(std::to_string(i)));
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto snapshot = store.appConfiguration();
                // The first step's document id is the reference; any other step whose id differs
                // would mean the reader saw a mixture.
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
