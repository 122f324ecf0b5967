#include "kyrel/platform/device/CachesDirectory.h"

#include <mutex>

#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::platform {

namespace {
struct Setting {
    std::mutex mutex;
    std::filesystem::path folder;
};
Setting& setting() {
    static auto* s = new Setting;
    return *s;
}
}  // namespace

void CachesDirectory::setLocation(std::filesystem::path folder) {
    std::error_code ec;
    if (!folder.empty() && folder.is_relative()) folder = std::filesystem::absolute(folder, ec);
    std::lock_guard lock(setting().mutex);
    setting().folder = ec ? std::filesystem::path() : std::move(folder);
}

std::optional<std::filesystem::path> CachesDirectory::location() {
    {
        std::lock_guard lock(setting().mutex);
        if (!setting().folder.empty()) return setting().folder;
    }
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::variant<std::filesystem::path, std::string> CachesDirectory::ensure() {
    auto folder = location();
    if (!folder) return std::string("no caches folder: neither XDG_CACHE_HOME nor HOME is an absolute path");
    if (auto failed = ensurePrivateFolder(*folder)) return *failed;
    // A folder that was already there must be ours alone: a folder others may write to, or
    // replace, lets them plant links or files where the session videos go.
    std::string problem;
    if (!openPrivateFolder(*folder, problem)) return "the caches folder " + problem;
    return *folder;
}

}  // namespace kyrel::platform
