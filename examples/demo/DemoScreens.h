#pragma once
// How the demo shows its screens: each key state is saved as a PNG and, with --window, shown in
// a live desktop window that keeps turning while the steps run (a person can also click in it).
// Without a window the demo only turns the main queue.
//
// Main thread only (the thread that runs the demo).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kyrel::platform {
class View;
}

namespace demo {

/// Opens the live window. False when there is no display: one line on standard output says so
/// and that the demo goes on headless; what the display libraries print while probing is kept
/// off standard error. Call it before the SDK runs threads (standard error is muted meanwhile).
bool openWindow();
void closeWindow();

/// Turns the main queue, and the window when one is open, for about `duration` (at least once).
void pump(std::chrono::milliseconds duration);

/// The folder the demo writes its files to (demo-out unless set).
const std::filesystem::path& outputFolder();
void setOutputFolder(std::filesystem::path folder);

/// Writes the screen as it looks now to `name` (PNG) in the output folder and says so. With a
/// window open the screen is shown there too and held for a second, so each saved state can be
/// seen.
bool saveScreen(kyrel::platform::View& screen, const std::string& name);

/// Writes `bytes` to `name` in the output folder and says so.
bool saveFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace demo
