#pragma once
// A desktop window (SDL2) that shows a view tree live and turns the mouse and fingers into
// touches, so a person can work a capture screen on Linux as on a phone.
//
//     auto window = Window::open(screen, {});
//     if (!window.ok()) { logLine(window.error().describe()); return; }
//     (*window)->run();              // until the window is closed or stop() is called
//
// run() is the host's main loop while it runs: it alternates waiting for window events (at
// most 8 ms) with MainQueue::drain(), so timers, animations and queued UI work go on, and it
// redraws the tree (Cairo, into a texture that takes Cairo's pixels as they are) whenever
// something changed. The left mouse button is touch 0; each finger is a touch of its own.
// Window focus loss posts NotificationCenter::kWillResignActive, focus gain kDidBecomeActive,
// minimising kDidEnterBackground; touches in progress are cancelled when focus goes.
//
// Errors: open() fails (a value) when there is no display or SDL cannot make a window.
// Threads: open, run, runOnce and the destructor on the thread that drives the main queue;
// stop() from any thread. SDL stays out of this header.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kyrel/base/Json.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Color.h"

namespace kyrel::platform {

class TouchInput;
class View;

class Window {
  public:
    struct Options {
        std::string title = "Kyrel";
        /// Window pixels per point of the root view (1 shows a 390 × 844 screen at 390 × 844).
        double scale = 1;
        /// Under the root view, where it does not paint.
        Color background = Color::black();
    };

    static json::Result<std::unique_ptr<Window>> open(std::shared_ptr<View> root, const Options& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Shows another tree; the window takes its size.
    void setRootView(std::shared_ptr<View> root);
    std::shared_ptr<View> rootView() const;

    /// Runs until the window is closed or stop() is called.
    void run();
    /// One turn: waits up to `maxWait` (at most 8 ms) for events, handles them, drains the main
    /// queue, redraws if needed. False once the window was closed or stopped.
    bool runOnce(std::chrono::milliseconds maxWait = std::chrono::milliseconds(8));
    /// Makes run() return after the current turn. Any thread.
    void stop();
    bool isOpen() const;

    /// The frame shown last, as drawn (before the window system saw it).
    Image lastFrame() const;
    /// The X11 window id when SDL runs on X11 (for tools such as xdotool), else 0.
    std::uint64_t x11WindowId() const;
    /// The touches of this window, for a host that forwards input of its own.
    TouchInput& touchInput();

  private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kyrel::platform
