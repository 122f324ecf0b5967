/*
 * Checks SDK access to the configuration. With nothing stored, reading throws 10400. A decoded
 * response, once stored, reads back as an equal copy that the store's version lookup also sees. A
 * body with one wrong-kind value yields only 10501 and leaves the stored tree unchanged.
 */
#include "kyrel/core/AppConfigAccess.h"

#include <gtest/gtest.h>

#include "kyrel/config/AppConfigStore.h"

namespace kyrel {
namespace {

class AppConfigAccessTest : public ::testing::Test {
  protected:
    // The store is process-wide, so it is cleared before and after each test to keep one test's
    // configuration out of the next.
    void SetUp() override { AppConfigStore::shared().resetForTesting(); }
    void TearDown() override { AppConfigStore::shared().resetForTesting(); }
};

TEST_F(AppConfigAccessTest, NothingLoadedThrows10400) {
    try {
        (void)getApplicationConfig();
        FAIL() << "no error thrown";
    } catch (const KyrelError& e) {
        EXPECT_EQ(e, KyrelError(10400, "No configuration loaded"));
    }
}

TEST_F(AppConfigAccessTest, ResponseDecodesIntoTheTreeOrFailsAs10501) {
    auto [config, error] = appConfigFromV2Response(asBytes(
        R"({"step_configs":[{"id":"s","documents":[{"id":"SE","versions":[{"type":"XXX_SE_0"}]}]}]})"));
    ASSERT_TRUE(config);
    EXPECT_FALSE(error);
    AppConfigStore::shared().setAppConfiguration(*config);
    const AppConfigModel copy = getApplicationConfig();
    EXPECT_EQ(copy, *config);
    EXPECT_EQ(AppConfigStore::shared().findDocumentVersion("XXX_SE_0")->documentId, "SE");

    // The "nfc" member holds a text where a different kind of value is expected, so the whole body
    // fails to decode.
    auto [none, failure] =
        appConfigFromV2Response(asBytes(R"({"step_configs":[{"documents":[{"versions":[{"nfc":"no"}]}]}]})"));
    EXPECT_FALSE(none);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, KyrelError(10501, "Connection Error"));
    // A failed fetch leaves the stored tree as it was.
    EXPECT_EQ(getApplicationConfig(), copy);
}

}  // namespace
}  // namespace kyrel
