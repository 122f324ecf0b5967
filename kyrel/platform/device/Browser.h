#pragma once
// The in-app browser of a phone, on a desktop: a controller that holds one web address and,
// when the host presents it, hands the address to an opener. The real opener starts the
// desktop's `xdg-open` with posix_spawn (the address is one argument, no shell sees it); the
// recording opener keeps the addresses for tests and the demo.
//
//     auto controller = BrowserViewController::make("https://example.org/call/?tk=...");
//     if (!controller) ...;                 // not an absolute http(s) address
//     controller->present();                // opens it with Browser::opener()
//
// Addresses are checked with libcurl's URL parser: only absolute http:// or https:// addresses
// with a host are taken. Nothing here logs an address (they may carry tokens).
//
// Threads: any; the opener setting is guarded. An opener may be called from any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyrel::platform {

/// Opens a web address outside the SDK.
class BrowserOpener {
  public:
    virtual ~BrowserOpener() = default;
    /// True when the address was handed on (the spawned program started, or it was recorded).
    virtual bool open(const std::string& address) = 0;
};

/// `xdg-open <address>` through posix_spawnp; does not wait for the program to finish (a
/// detached reaper thread collects it).
class SpawnBrowserOpener final : public BrowserOpener {
  public:
    explicit SpawnBrowserOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool open(const std::string& address) override;

  private:
    std::string program_;
};

/// Keeps every address it is given, in order.
class RecordingBrowserOpener final : public BrowserOpener {
  public:
    bool open(const std::string& address) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class Browser {
  public:
    /// The opener that controllers use (a SpawnBrowserOpener until the host or a test sets one).
    static std::shared_ptr<BrowserOpener> opener();
    /// Replaces the opener; null puts the spawning one back.
    static void setOpener(std::shared_ptr<BrowserOpener> opener);
    /// True for an absolute http:// or https:// address with a host, as libcurl parses it.
    static bool isWebAddress(std::string_view address);
};

/// One web page to show. Made only for an address that passes Browser::isWebAddress.
class BrowserViewController {
  public:
    /// Null for an address that is not an absolute http(s) address.
    static std::shared_ptr<BrowserViewController> make(std::string address);
    const std::string& url() const { return url_; }
    /// Hands the address to Browser::opener(); false when the opener could not.
    bool present() const;

  private:
    explicit BrowserViewController(std::string address) : url_(std::move(address)) {}
    std::string url_;
};

}  // namespace kyrel::platform
