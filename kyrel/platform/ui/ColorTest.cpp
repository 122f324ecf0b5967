/*
 * Checks hex colour parsing against a table of inputs. Also checks that giving an XibLocalizable a
 * localisation key blanks its text and that clearing the key sets the text to null. Finally checks
 * that a NavigationController's rotation answer follows the visible screen's callback.
 */
#include "kyrel/platform/ui/Color.h"

#include <gtest/gtest.h>

#include "kyrel/platform/ui/LocalizedText.h"
#include "kyrel/platform/ui/NavigationController.h"

namespace kyrel::platform {
namespace {

TEST(Color, FromHexString) {
    const Color orange{1.0, 128 / 255.0, 0.0, 0.5};
    // Every case passes alpha 0.5, so even inputs without a digit expect black at alpha 0.5.
    const std::pair<const char*, Color> cases[] = {
        {"#FF8000", orange},
        {" ff8000\n", orange},
        {"\t#ff8000 \r\n", orange},
        {"80FF8000", orange},  // the top byte is ignored
        {"FF8000zz", orange},  // the longest run of digits
        {"zz", {0, 0, 0, 0.5}},
        {"", {0, 0, 0, 0.5}},
        {"#", {0, 0, 0, 0.5}},
        {"##FF8000", {0, 0, 0, 0.5}},                        // only one "#" is skipped
        {"FFF", {0, 15 / 255.0, 1.0, 0.5}},                  // not expanded: 000FFF
        {"12FF8000AB", {128 / 255.0, 0, 171 / 255.0, 0.5}},  // more than eight digits: the last eight
    };
    for (const auto& [text, colour] : cases) {
        EXPECT_EQ(Color::fromHexString(text, 0.5), colour) << '"' << text << '"';
    }
}

// Records whatever text the base class pushes through setLocalizedText.
class TestLabel : public XibLocalizable {
  public:
    std::optional<std::string> text = "before";

  private:
    void setLocalizedText(std::optional<std::string> t) override { text = std::move(t); }
};

// With a key set, the text becomes empty and xibLocKey() still reports nullopt; clearing the key
// sets the text to nullopt.
TEST(XibLocalizable, SettingAKeyBlanksTheTextWithoutLookup) {
    TestLabel label;
    label.setXibLocKey("welcome.title");
    EXPECT_EQ(label.text, "");
    EXPECT_EQ(label.xibLocKey(), std::nullopt);
    label.setXibLocKey(std::nullopt);
    EXPECT_EQ(label.text, std::nullopt);
}

TEST(NavigationController, VisibleScreenDecidesRotation) {
    NavigationController nav;
    EXPECT_TRUE(nav.shouldAutorotate());
    nav.setVisibleShouldAutorotate([] { return false; });
    EXPECT_FALSE(nav.shouldAutorotate());
}

}  // namespace
}  // namespace kyrel::platform
