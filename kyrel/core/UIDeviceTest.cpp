/*
 * Checks the pure two-argument mapping over known identifiers in both naming styles, unknown
 * identifiers, exact-case matching and the simulator cases. It also checks that the cached
 * accessors hand back one object on every call.
 */
#include "kyrel/core/UIDevice.h"

#include <gtest/gtest.h>

namespace kyrel {
namespace {

TEST(UIDevice, ModelNamesOfInjectedIdentifiers) {
    struct Case {
        const char* identifier;
        std::optional<std::string_view> simulator;
        const char* name;
    };
    // Each row gives an identifier, an optional simulator model identifier and the expected name.
    // The last row shows that a simulator identifier counts only after i386 or x86_64.
    const Case cases[] = {
        {"iPhone14,5", std::nullopt, "iPhone 13"},
        {"iPhone3,3", std::nullopt, "iPhone 4"},
        {"iPhone12,8", std::nullopt, "iPhone SE (2nd generation)"},
        {"iPhone13,1", std::nullopt, "iPhone 12 Mini"},
        {"iPod9,1", std::nullopt, "iPod touch (7th generation)"},
        {"iPad11,3", std::nullopt, "iPad Air 3rd Gen"},  // both naming styles kept
        {"iPad11,4", std::nullopt, "iPad Air (3rd generation)"},
        {"iPad11,7", std::nullopt, "iPad 9th Gen"},
        {"iPad8,10", std::nullopt, "iPad Pro (11-inch) (2nd generation)"},
        {"iPad13,11", std::nullopt, "iPad Pro 12.9 inch 5th Gen"},
        {"AudioAccessory1,1", std::nullopt, "HomePod"},
        {"AppleTV6,2", std::nullopt, "Apple TV 4K"},
        {"iPhone15,2", std::nullopt, "iPhone15,2"},  // unknown: itself
        {"arm64", std::nullopt, "arm64"},
        {"iphone14,5", std::nullopt, "iphone14,5"},  // compared exactly
        {"x86_64", "iPhone14,5", "Simulator iPhone 13"},
        {"i386", "iPad13,1", "Simulator iPad Air 4th Gen"},
        {"x86_64", std::nullopt, "Simulator iOS"},
        {"x86_64", "Watch6,1", "Simulator Watch6,1"},
        {"aarch64", "iPhone14,5", "aarch64"},
    };
    for (const auto& c : cases) {
        // Streaming the identifier names the failing row when a comparison does not match.
        EXPECT_EQ(UIDevice::modelName(c.identifier, c.simulator), c.name) << c.identifier;
    }
}

TEST(UIDevice, IdentifierIsTheMachineFieldAndNamesAreComputedOnce) {
    // This relies on the platform giving a non-empty machine field on the machine that runs the
    // test.
    EXPECT_FALSE(UIDevice::identifier().empty());
    // Equal addresses mean the same static object comes back each time, so the value is computed
    // only once.
    EXPECT_EQ(&UIDevice::identifier(), &UIDevice::identifier());
    EXPECT_EQ(&UIDevice::modelName(), &UIDevice::modelName());
}

}  // namespace
}  // namespace kyrel
