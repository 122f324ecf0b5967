#pragma once
// The in-app browser of a phone, on a desktop: a controller that holds one web address and,
// when the host presents it, hands an opener a page that forwards to it. The real opener starts
// the desktop's `xdg-open` with posix_spawn (one argument, no shell sees it); the recording
// opener keeps what it was given for tests and the demo.
//
//     auto controller = BrowserViewController::make("https://example.org/call/?tk=...");
//     if (!controller) ...;                 // not an absolute http(s) address
//     controller->present();                // opens it with Browser::opener()
//
// An address may carry a token, and every user can read a process's arguments
// (/proc/<pid>/cmdline): so the opener never gets the address itself, only the path of a small
// HTML page (mode 0600, in the SDK's private caches folder) that forwards the browser to it.
// The page is deleted kForwardPageLifetime later, on the main queue; until then this process
// holds it (createHeldFile), and a page nobody holds is a crashed run's leftover.
//
// Addresses are checked with libcurl's URL parser: only absolute http:// or https:// addresses
// with a host are taken. Nothing here logs an address.
//
// Threads: any; the opener setting is guarded. An opener may be called from any thread.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyrel::platform {

/// Opens a page outside the SDK.
class BrowserOpener {
  public:
    virtual ~BrowserOpener() = default;
    /// `page` is the absolute path of a local HTML file (see BrowserViewController::present).
    /// True when it was handed on (the spawned program started, or it was recorded).
    virtual bool open(const std::string& page) = 0;
};

/// `xdg-open <page>` through posix_spawnp; does not wait for the program to finish (a
/// detached reaper thread collects it).
class SpawnBrowserOpener final : public BrowserOpener {
  public:
    explicit SpawnBrowserOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool open(const std::string& page) override;

  private:
    std::string program_;
};

/// Keeps every page it is given, in order.
class RecordingBrowserOpener final : public BrowserOpener {
  public:
    bool open(const std::string& page) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class Browser {
  public:
    /// How long a forwarding page stays on disk: long enough for a browser to start and read it.
    static constexpr std::chrono::seconds kForwardPageLifetime{60};

    /// The opener that controllers use (a SpawnBrowserOpener until the host or a test sets one).
    static std::shared_ptr<BrowserOpener> opener();
    /// Replaces the opener; null puts the spawning one back.
    static void setOpener(std::shared_ptr<BrowserOpener> opener);
    /// True for the name of a forwarding page (".page-<id>.html"), a run's own or a leftover.
    static bool isForwardPage(std::string_view name);
    /// True for an absolute http:// or https:// address with a host, as libcurl parses it.
    static bool isWebAddress(std::string_view address);
};

/// One web page to show. Made only for an address that passes Browser::isWebAddress.
class BrowserViewController {
  public:
    /// Null for an address that is not an absolute http(s) address.
    static std::shared_ptr<BrowserViewController> make(std::string address);
    const std::string& url() const { return url_; }
    /// Writes a page that forwards to the address (a new 0600 file in CachesDirectory, removed
    /// kForwardPageLifetime later on the main queue) and hands its path to Browser::opener().
    /// False, with nothing opened, when the page cannot be written or the opener could not.
    bool present() const;

  private:
    explicit BrowserViewController(std::string address) : url_(std::move(address)) {}
    std::string url_;
};

}  // namespace kyrel::platform
