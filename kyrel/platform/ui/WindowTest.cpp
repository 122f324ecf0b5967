/*
 * Drives a real desktop window on an X display: it opens a window over a loaded capture layout,
 * pumps it turn by turn, and checks its effects from outside the window's own code. The fixture
 * opens its own display connection and skips without one (or fails when a display was required),
 * and runUntil pumps the window with runOnce until a condition holds or kPatience runs out. grab
 * reads the window's pixels back from the server for meanDifference to compare with the drawn
 * frame, an external xdotool process clicks the button, and moving X input focus away must post
 * resign-active.
 */
#include "kyrel/platform/ui/Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/testsupport/Artifacts.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/LayoutLoader.h"
#include "kyrel/platform/ui/Renderer.h"
#include "kyrel/platform/ui/View.h"

// Handed to posix_spawnp so the child inherits this process's environment, DISPLAY included, and
// xdotool talks to the same X server as the window.
extern char** environ;

namespace kyrel::platform::window_test {
namespace {

// The suite is called Window (the xvfb run filters on it), so the class under test is named
// in full below.
using DesktopWindow = kyrel::platform::Window;
using Clock = std::chrono::steady_clock;
// Generous: the suite runs at -j16 on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(30);

/// Runs `argv` (no shell) and returns its process id, or -1.
pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    // The pointers point into the strings of `argv`, a by-value parameter that keeps them alive
    // until the spawn returns; data() gives the non-const char* that posix_spawnp's argument array
    // is typed as.
    for (auto& a : argv) args.push_back(a.data());
    // Exec-style argument arrays must end with a null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]; any nonzero result, such as xdotool not being
    // installed, becomes -1, which the test asserts against.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// Xlib's default error handler ends the process; returning 0 here lets a failed request such as
// XGetImage just return null.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;  // a grab of a window not yet mapped at its size fails; the test tries again
}

/// The window's pixels as the X server holds them, as RGBA (alpha 255), or an empty image.
Image grab(Display* display, std::uint64_t window, int width, int height) {
    // Only a mapped window at exactly the frame's size is read; a window not yet mapped or still
    // at another size gives an empty image, and the caller keeps waiting.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, static_cast<::Window>(window), &attributes) ||
        attributes.map_state != IsViewable || attributes.width != width || attributes.height != height) {
        return {};
    }
    // With ZPixmap and AllPlanes each XGetPixel returns a whole pixel value; a null result becomes
    // an empty image.
    XImage* shot = XGetImage(display, static_cast<::Window>(window), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot) return {};
    Bytes pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The shifts take bytes 2, 1 and 0 of the pixel value as red, green and blue, the
            // layout of a 24-bit TrueColor visual with red in the high byte; alpha is always 255.
            const unsigned long p = XGetPixel(shot, x, y);
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>((p >> 16) & 0xFF),
                                         static_cast<std::uint8_t>((p >> 8) & 0xFF), static_cast<std::uint8_t>(p & 0xFF),
                                         255});
        }
    XDestroyImage(shot);
    return Image::fromRGBA(width, height, std::move(pixels));
}

double meanDifference(const Image& a, const Image& b) {
    // Mismatched sizes or an empty image score 1e9, far above the largest real mean of 255, so any
    // `<= 1.0` check fails and the polling goes on.
    if (a.width() != b.width() || a.height() != b.height() || a.empty()) return 1e9;
    double sum = 0;
    // Steps over whole pixels and skips alpha: the result is the mean absolute difference per
    // colour channel in 8-bit levels, so one channel off by 3 on every pixel gives 1.0.
    for (std::size_t i = 0; i < a.data().size(); i += 4)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a.data()[i + c]) - int(b.data()[i + c]));
    return sum / (static_cast<double>(a.width()) * a.height() * 3);
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::suppressFontconfigLeaks();
        // With KYREL_REQUIRE_DISPLAY set, a missing display fails the test rather than skipping
        // it, so a run that was meant to have a display cannot pass without one.
        const bool required = std::getenv("KYREL_REQUIRE_DISPLAY") != nullptr;
        display_ = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
        // The handler is process-wide and is installed before any X request the test makes.
        XSetErrorHandler(ignoreXErrors);
        if (!display_) {
            if (required) FAIL() << "no X display, although the Xvfb run was asked for";
            GTEST_SKIP() << "no X display: the window tests run under xvfb-run -a (ctest WindowUnderXvfb)";
        }
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    /// Runs the window until `done` or the patience runs out.
    bool runUntil(DesktopWindow& window, const std::function<bool()>& done) {
        // runOnce waits at most 8 ms per turn, so `done` is checked every few milliseconds; the
        // result is false when the window closes or the deadline passes.
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (!window.runOnce()) return false;
            if (done()) return true;
        }
        return false;
    }

    Display* display_ = nullptr;
};



TEST_F(Window, ShowsALayoutTakesAClickPostsResignActiveAndShowsTheRenderedPixels) {
    // An ID capture layout with a coloured "preview" and its manual-capture button revealed.
    std::weak_ptr<View> outer, preview, previewOuter;
    std::weak_ptr<Button> button;
    std::weak_ptr<ImageView> logo;
    int presses = 0;
    LayoutBinding binding;
    binding.outlet("btnCaptureOuterView", outer);
    binding.outlet("previewOuterView", previewOuter);
    binding.outlet("previewCameraView", preview);
    binding.outlet("manualcropButton", button);
    binding.outlet("testImage", logo);
    binding.action("manualCrop", [&](Button&) { ++presses; });
    auto root = LayoutLoader::load("IDCaptureView", binding);
    ASSERT_TRUE(root.ok()) << root.error().describe();
    preview.lock()->setBackgroundColor(Color{0.2, 0.45, 0.7, 1});
    outer.lock()->setHidden(false);
    outer.lock()->layer().setBorderWidth(4);
    outer.lock()->layer().setBorderColor(Color::white());
    outer.lock()->layer().setCornerRadius(40);
    button.lock()->setHidden(false);
    button.lock()->setBackgroundColor(Color::white());
    button.lock()->layer().setCornerRadius(32);

    int resigned = 0;
    // Counts resign-active posts; the observer is removed at the end of the test.
    auto observer = NotificationCenter::defaultCenter().addObserver(NotificationCenter::kWillResignActive,
                                                                    [&](const Notification&) { ++resigned; });

    auto opened = DesktopWindow::open(*root, {});
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    DesktopWindow& window = **opened;
    // A nonzero X11 id is needed: both grab and xdotool address the window by it.
    const std::uint64_t id = window.x11WindowId();
    ASSERT_NE(id, 0u);

    // The window shows exactly what the renderer drew.
    Image screenshot;
    // Polls until the server's copy of the window matches the last drawn frame within one level on
    // average; lastFrame stays empty until the first draw.
    ASSERT_TRUE(runUntil(window, [&] {
        const Image frame = window.lastFrame();
        if (frame.empty()) return false;
        screenshot = grab(display_, id, frame.width(), frame.height());
        return meanDifference(screenshot, frame) <= 1.0;
    })) << "mean difference " << meanDifference(screenshot, window.lastFrame()) << ", screenshot kept as "
       << testing::saveArtifact("window-screenshot-mismatch.png", screenshot.pngData().value_or(Bytes{}));
    // With the default scale of 1 the window has the layout's size in points.
    EXPECT_EQ(screenshot.width(), 390);
    EXPECT_EQ(screenshot.height(), 844);
    // Rendering the same tree directly, at scale 1 on the default black background, must also
    // match the screenshot.
    auto rendered = Renderer::render(**root, RenderOptions::atScale(1, Color::black()));
    ASSERT_TRUE(rendered.ok());
    EXPECT_LE(meanDifference(screenshot, *rendered), 1.0);
    if (auto png = screenshot.pngData()) testing::saveArtifact("window-screenshot.png", *png);

    // A real click, from outside the process, presses the button.
    const Point centre = button.lock()->convert(button.lock()->bounds().center(), nullptr);
    pid_t clicker = spawn({"xdotool", "mousemove", "--window", std::to_string(id), std::to_string(int(centre.x)),
                           std::to_string(int(centre.y)), "click", "1"});
    ASSERT_GT(clicker, 0) << "xdotool could not be started";
    EXPECT_TRUE(runUntil(window, [&] { return presses > 0; }));
    int status = 0;
    // Reaps the xdotool child once the press has been seen.
    waitpid(clicker, &status, 0);
    // One click must give exactly one press.
    EXPECT_EQ(presses, 1);

    // Focus comes to the window, then goes elsewhere: resign-active is posted.
    XSetInputFocus(display_, static_cast<::Window>(id), RevertToParent, CurrentTime);
    // XSync waits until the server has applied the focus change before the window is pumped.
    XSync(display_, False);
    runUntil(window, [&] {
        window.runOnce();
        return true;
    });
    // Handing focus to the root window takes it from the test window, which must post
    // resign-active.
    XSetInputFocus(display_, DefaultRootWindow(display_), RevertToParent, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(runUntil(window, [&] { return resigned > 0; }));
    NotificationCenter::defaultCenter().removeObserver(observer);
}

}  // namespace
}  // namespace kyrel::platform::window_test
