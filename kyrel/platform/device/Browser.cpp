#include "kyrel/platform/device/Browser.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>
#include <variant>

#include <curl/curl.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/storage/AtomicFile.h"

extern char** environ;

namespace kyrel::platform {

namespace {

std::mutex& openerMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<BrowserOpener>& openerSlot() {
    static auto* slot = new std::shared_ptr<BrowserOpener>(std::make_shared<SpawnBrowserOpener>());
    return *slot;
}

/// `text` as the value of a double-quoted HTML attribute.
std::string attributeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

struct ForwardPage {
    std::filesystem::path file;
    std::shared_ptr<FileDescriptor> hold;  // while it is open, the page is in use
};

constexpr std::string_view kPagePrefix = ".page-";
constexpr std::string_view kPageSuffix = ".html";

/// Writes a page that sends the browser on to `address` into the caches folder (0700); none when
/// it cannot be written.
std::optional<ForwardPage> writeForwardPage(const std::string& address) {
    auto folder = CachesDirectory::ensure();
    const auto* path = std::get_if<std::filesystem::path>(&folder);
    if (!path) return std::nullopt;
    const std::string target = attributeText(address);
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                             "<meta name=\"referrer\" content=\"no-referrer\">\n"
                             "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n"
                             "</head><body><a href=\"" + target + "\">Continue</a></body></html>\n";
    // A fresh random name: no earlier page is reused or replaced. The page is held until it is
    // removed, so a session start of this or another process leaves it to its owner.
    ForwardPage written{*path / (std::string(kPagePrefix) + crypto::randomUuid() + std::string(kPageSuffix)), nullptr};
    written.hold = std::make_shared<FileDescriptor>(createHeldFile(written.file, 0600));
    if (!*written.hold) return std::nullopt;
    if (!writeAll(written.hold->get(), asBytes(page))) {
        ::unlink(written.file.c_str());
        return std::nullopt;
    }
    return written;
}

}  // namespace

bool SpawnBrowserOpener::open(const std::string& page) {
    // The page is passed as a single argument vector entry: no shell parses it, so nothing in it
    // can become a command. "--" is not used because xdg-open does not take it.
    std::vector<char*> argv{program_.data(), const_cast<char*>(page.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool RecordingBrowserOpener::open(const std::string& page) {
    std::lock_guard lock(mutex_);
    opened_.push_back(page);
    return true;
}

std::vector<std::string> RecordingBrowserOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::shared_ptr<BrowserOpener> Browser::opener() {
    std::lock_guard lock(openerMutex());
    return openerSlot();
}

void Browser::setOpener(std::shared_ptr<BrowserOpener> opener) {
    std::lock_guard lock(openerMutex());
    openerSlot() = opener ? std::move(opener) : std::make_shared<SpawnBrowserOpener>();
}

bool Browser::isForwardPage(std::string_view name) {
    return name.size() > kPagePrefix.size() + kPageSuffix.size() && name.starts_with(kPagePrefix) &&
           name.ends_with(kPageSuffix);
}

bool Browser::isWebAddress(std::string_view address) {
    if (address.empty() || address.find('\0') != std::string_view::npos) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return false;
    std::string text(address);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    if (ok) {
        std::string s(scheme);
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        ok = s == "http" || s == "https";
    }
    curl_free(scheme);
    curl_free(host);
    // libcurl accepts spaces and control bytes in some parts; a page address must not hold them.
    ok = ok && std::none_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    return ok;
}

std::shared_ptr<BrowserViewController> BrowserViewController::make(std::string address) {
    if (!Browser::isWebAddress(address)) return nullptr;
    return std::shared_ptr<BrowserViewController>(new BrowserViewController(std::move(address)));
}

bool BrowserViewController::present() const {
    auto opener = Browser::opener();
    if (!opener) return false;
    auto page = writeForwardPage(url_);
    if (!page) return false;
    MainQueue::shared().asyncAfter(Browser::kForwardPageLifetime, [file = page->file, hold = page->hold] {
        ::unlink(file.c_str());
    });
    return opener->open(page->file.string());
}

}  // namespace kyrel::platform
