#include "kyrel/platform/device/Browser.h"

#include <gtest/gtest.h>

namespace kyrel::platform {
namespace {

TEST(Browser, OnlyAbsoluteWebAddressesMakeAController) {
    struct Case {
        const char* address;
        bool web;
    };
    const Case cases[] = {
        {"https://example.org/call/?tk=a%26b", true},
        {"HTTP://127.0.0.1:8080/", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/", false},
        {"/call/?tk=x", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Browser::isWebAddress(c.address), c.web);
        EXPECT_EQ(BrowserViewController::make(c.address) != nullptr, c.web);
    }
}

TEST(Browser, TheSpawningOpenerStartsTheProgramWithoutAShell) {
    // `true` takes the address as an argument and ignores it; a shell would have run the rest.
    EXPECT_TRUE(SpawnBrowserOpener("true").open("https://example.org/;touch /tmp/never"));
    EXPECT_FALSE(SpawnBrowserOpener("kyrel-no-such-program").open("https://example.org/"));
}

TEST(Browser, PresentUsesTheOpenerTheHostSet) {
    auto recorder = std::make_shared<RecordingBrowserOpener>();
    Browser::setOpener(recorder);
    auto controller = BrowserViewController::make("https://example.org/page");
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->present());
    EXPECT_EQ(recorder->opened(), std::vector<std::string>{"https://example.org/page"});
    Browser::setOpener(nullptr);
    EXPECT_NE(Browser::opener(), recorder);
}

}  // namespace
}  // namespace kyrel::platform
