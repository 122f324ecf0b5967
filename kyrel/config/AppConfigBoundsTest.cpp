// A configuration is refused, before any record is built, once one of its lists goes past the
// bounds that keep decoding proportional to the document.

#include "kyrel/config/AppConfigBounds.h"

#include <gtest/gtest.h>

#include <string>

#include "kyrel/config/AppConfigModel.h"

namespace kyrel {
namespace {

/// A JSON array of `count` copies of `element`.
std::string listOf(std::size_t count, const std::string& element) {
    // Elements are separated by commas; listOf(0, x) gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + element;
    return out + "]";
}

/// `list` (a JSON array) with one more element.
std::string plusOne(const std::string& list, const std::string& element) {
    // Replaces the closing bracket, so the list must already hold an element; "[]" would become
    // "[,x]".
    return list.substr(0, list.size() - 1) + "," + element + "]";
}

std::string withSteps(const std::string& steps) {
    return R"({"step_configs":)" + steps + "}";
}

std::string withVersions(const std::string& versions) {
    // Builds one step holding one document, whose versions list is the one given.
    return withSteps(R"([{"documents":[{"versions":)" + versions + "}]}]");
}

TEST(AppConfigBounds, EachListIsRefusedPastItsBoundWithItsPath) {
    using B = AppConfigBounds;
    // Documents, versions, pages and mandatory step ids count over the whole configuration, not
    // per list.
    const std::string steps = listOf(4, R"({"documents":)" + listOf(B::maxDocuments / 4, "{}") + "}");
    // Four versions of maxPages/4 = 4096 pages reach exactly 16384 in total. plusOne adds a fifth
    // version with one page, making 16385, which is refused at versions[4].
    const std::string versions = listOf(4, R"({"steps":)" + listOf(B::maxPages / 4, "{}") + "}");
    // Likewise, four steps of 1024 ids reach 4096, and a fifth step with one id makes 4097.
    const std::string mandatory =
        listOf(4, R"({"mandatoryStepIDs":)" + listOf(B::maxMandatorySteps / 4, R"("s")") + "}");
    // Each case pairs a document exactly at a bound, which must decode, with one past it, whose
    // refusal must carry the given path and message.
    struct Case {
        const char* name;
        std::string atBound;
        std::string pastBound;
        const char* path;
        const char* message;
    } cases[] = {
        {"steps", withSteps(listOf(B::maxSteps, "{}")), withSteps(listOf(B::maxSteps + 1, "{}")),
         "step_configs", "more than 256 step configurations"},
        {"documents", withSteps(steps), withSteps(plusOne(steps, R"({"documents":[{}]})")),
         "step_configs[4].documents", "more than 4096 documents in the configuration"},
        {"versions", withVersions(listOf(B::maxVersions, "{}")),
         withVersions(listOf(B::maxVersions + 1, "{}")), "step_configs[0].documents[0].versions",
         "more than 4096 document versions in the configuration"},
        {"pages", withVersions(versions), withVersions(plusOne(versions, R"({"steps":[{}]})")),
         "step_configs[0].documents[0].versions[4].steps", "more than 16384 pages in the configuration"},
        {"mandatory step ids", withSteps(mandatory),
         withSteps(plusOne(mandatory, R"({"mandatoryStepIDs":["s"]})")), "step_configs[4].mandatoryStepIDs",
         "more than 4096 mandatory step ids in the configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is count > max, so a document exactly at the bound is accepted.
        EXPECT_TRUE(json::decode<AppConfigModel>(c.atBound).ok());
        auto refused = json::decode<AppConfigModel>(c.pastBound);
        ASSERT_FALSE(refused.ok());
        // The path names the list whose elements crossed the total, for example
        // step_configs[4].documents for the fifth step.
        EXPECT_EQ(refused.error().path, c.path);
        EXPECT_EQ(refused.error().message, c.message);
    }
}

TEST(AppConfigBounds, WrongKindsAreLeftToTheDecode) {
    // Here documents is an object rather than an array: checkList lets it through, and the record
    // decode reports the error.
    auto tree = json::decode<AppConfigModel>(std::string_view(R"({"step_configs":[{"documents":{}}]})"));
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().describe(), "step_configs[0].documents: expected an array");
}

}  // namespace
}  // namespace kyrel
