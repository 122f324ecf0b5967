#pragma once
// How the demo shows its screens: each key state is saved as a PNG and, with --window, shown in
// a live desktop window that keeps turning while the steps run (a person can also click in it).
// Without a window the demo only turns the main queue.
//
// Main thread only (the thread that runs the demo).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace kyrel::platform {
class View;
}

namespace demo {

/// Opens the live window. False (with the reason on standard error) when there is no display.
bool openWindow();
void closeWindow();

/// Turns the main queue, and the window when one is open, for about `duration` (at least once).
void pump(std::chrono::milliseconds duration);

/// Writes the screen as it looks now to `file` (PNG). With a window open the screen is shown
/// there too and held for a second, so each saved state can be seen.
bool saveScreen(kyrel::platform::View& screen, const std::filesystem::path& file);

}  // namespace demo
