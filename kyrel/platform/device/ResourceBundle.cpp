#include "kyrel/platform/device/ResourceBundle.h"

#include <mutex>
#include <string>
#include <system_error>

// Programs built inside the source tree (tests, the demo, fuzz targets, benchmarks) link a
// generated object that defines this and names the tree's resources/Kyrel.bundle. The library
// itself never defines it, so an installed library carries no path of the tree it was built in.
extern "C" __attribute__((weak)) const char* kyrel_development_bundle();

namespace kyrel::platform {

namespace {

struct Setting {
    std::mutex mutex;
    std::filesystem::path location;
};
Setting& setting() {
    static auto* s = new Setting;
    return *s;
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool isSafeName(std::string_view name) {
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

bool isSafeSubdirectory(std::string_view subdirectory) {
    if (subdirectory.find('\0') != std::string_view::npos) return false;
    std::filesystem::path path{std::string(subdirectory)};
    if (path.is_absolute()) return false;
    for (const auto& part : path) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

void ResourceBundle::setLocation(std::filesystem::path path) {
    // Made absolute now, so a later change of the current directory cannot move the bundle.
    std::error_code ec;
    if (!path.empty() && path.is_relative()) path = std::filesystem::absolute(path, ec);
    std::lock_guard lock(setting().mutex);
    setting().location = ec ? std::filesystem::path() : std::move(path);
}

std::optional<std::filesystem::path> ResourceBundle::location() {
    {
        std::lock_guard lock(setting().mutex);
        // The host's setting counts as it is, existing or not.
        if (!setting().location.empty()) return setting().location;
    }
    for (const auto& folder : searchedLocations()) {
        if (folder.is_absolute() && isFolder(folder)) return folder;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> ResourceBundle::searchedLocations() {
    {
        std::lock_guard lock(setting().mutex);
        if (!setting().location.empty()) return {setting().location};
    }
    std::vector<std::filesystem::path> folders;
    // In a program of the source tree, the tree's bundle comes first, so a copy installed
    // earlier on this machine cannot stand in for the resources under test.
    if (kyrel_development_bundle != nullptr) {
        if (const char* tree = kyrel_development_bundle(); tree != nullptr) folders.emplace_back(tree);
    }
#ifdef KYREL_INSTALL_BUNDLE_DIR
    folders.emplace_back(KYREL_INSTALL_BUNDLE_DIR);
#endif
    return folders;
}

std::optional<std::filesystem::path> ResourceBundle::pathForResource(std::string_view name,
                                                                     std::string_view type,
                                                                     std::string_view subdirectory) {
    if (name.empty() || !isSafeName(name) || !isSafeName(type) || !isSafeSubdirectory(subdirectory)) {
        return std::nullopt;
    }
    auto bundle = location();
    if (!bundle) return std::nullopt;
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    std::filesystem::path path = *bundle;
    if (!subdirectory.empty()) path /= std::string(subdirectory);
    path /= file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

}  // namespace kyrel::platform
