/*
 * Tests ResourceBundle against a throwaway bundle folder that SetUp fills and installs as the host
 * setting, and that TearDown clears so later tests fall back to the default search. One test
 * resolves names, types and a subdirectory to files. One feeds a table of names that would reach
 * outside the bundle and expects each to be refused. One plants a Kyrel.bundle in the current
 * directory, checks that it is not found, and then checks that a relative setting is resolved
 * against the directory current when it was set.
 */
#include "kyrel/platform/device/ResourceBundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

using kyrel::testing::TempFolder;

class ResourceBundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The layouts subfolder exists both for the subdirectory lookup and to show that a folder
        // named like a resource is not returned.
        std::filesystem::create_directories(bundle.path() / "layouts");
        TempFolder::write(bundle / "Kyrel.json", asBytes("{}"));
        TempFolder::write(bundle / "README", asBytes("x"));
        TempFolder::write(bundle.path() / "layouts" / "selfie.json", asBytes("{}"));
        ResourceBundle::setLocation(bundle.path());
    }
    // Clearing the setting keeps this fixture's folder, which is deleted with the TempFolder, from
    // leaking into other tests.
    void TearDown() override { ResourceBundle::setLocation({}); }
    TempFolder bundle;
};

TEST_F(ResourceBundleTest, FindsFilesInTheBundleTheHostSet) {
    EXPECT_EQ(ResourceBundle::location(), bundle.path());
    EXPECT_EQ(ResourceBundle::pathForResource("Kyrel", "json"), bundle / "Kyrel.json");
    EXPECT_EQ(ResourceBundle::pathForResource("README", ""), bundle / "README");
    EXPECT_EQ(ResourceBundle::pathForResource("selfie", "json", "layouts"),
              bundle.path() / "layouts" / "selfie.json");
    EXPECT_EQ(ResourceBundle::pathForResource("missing", "json"), std::nullopt);
    EXPECT_EQ(ResourceBundle::pathForResource("layouts", ""), std::nullopt);  // a folder is not a resource
}

TEST_F(ResourceBundleTest, RefusesNamesThatLeaveTheBundle) {
    struct Case {
        std::string_view name, type, subdirectory;
    };
    // Each case breaks a different rule: a '/' or ".." in the name or type, an empty name, an
    // absolute or escaping subdirectory, and a name holding a NUL. The NUL case needs the explicit
    // length 7 because a plain literal would stop at the NUL.
    const Case cases[] = {
        {"../Kyrel", "json", ""},
        {"layouts/selfie", "json", ""},
        {"..", "", ""},
        {"Kyrel", "../json", ""},
        {"Kyrel", "js/on", ""},
        {"", "json", ""},
        {"selfie", "json", "/"},
        {"selfie", "json", "layouts/../.."},
        {std::string_view("Kyrel\0x", 7), "json", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResourceBundle::pathForResource(c.name, c.type, c.subdirectory), std::nullopt)
            << c.name << " " << c.type << " " << c.subdirectory;
    }
}

TEST_F(ResourceBundleTest, NeverUsesTheCurrentDirectory) {
    // A bundle planted in the current directory is ignored once the host setting is cleared.
    TempFolder planted;
    std::filesystem::create_directories(planted.path() / "Kyrel.bundle");
    TempFolder::write(planted.path() / "Kyrel.bundle" / "planted.json", asBytes("{}"));
    // Every value is captured while the planted folder is the current directory, and the old
    // directory is restored before any expectation runs.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(planted.path());
    ResourceBundle::setLocation({});
    auto location = ResourceBundle::location();
    auto found = ResourceBundle::pathForResource("planted", "json");
    // A relative setting is pinned to the directory current when it was made.
    ResourceBundle::setLocation("Kyrel.bundle");
    auto pinned = ResourceBundle::location();
    std::filesystem::current_path(previous);

    // With no in-tree or installed bundle, location() is nullopt, so the checks only apply when
    // some default exists.
    if (location) {
        EXPECT_TRUE(location->is_absolute());
        EXPECT_NE(*location, planted.path() / "Kyrel.bundle");
    }
    EXPECT_EQ(found, std::nullopt);
    EXPECT_EQ(pinned, planted.path() / "Kyrel.bundle");
    // This runs after the current directory was restored, so it still finding the file shows the
    // relative setting was made absolute when it was set.
    EXPECT_EQ(ResourceBundle::pathForResource("planted", "json"),
              planted.path() / "Kyrel.bundle" / "planted.json");
}

}  // namespace
}  // namespace kyrel::platform
