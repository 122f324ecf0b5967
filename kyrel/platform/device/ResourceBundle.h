#pragma once
// Where the SDK's resources (layouts, images, trust anchors, models) live: the
// Kyrel.bundle folder. The host may set it; otherwise it is the folder installed
// with the library (<prefix>/share/kyrel/Kyrel.bundle, the prefix the build was
// configured with), and for the programs built inside the source tree (tests,
// demo) the tree's resources/Kyrel.bundle. The current directory is never
// searched, so a file planted there cannot stand in for a resource.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kyrel::platform {

class ResourceBundle {
  public:
    /// Sets the bundle folder (an empty path clears the setting; a relative one is made absolute
    /// at once). Thread-safe.
    static void setLocation(std::filesystem::path path);

    /// The host's setting when there is one; else, in a program built inside the source tree,
    /// the tree's resources/Kyrel.bundle; else the install location (KYREL_INSTALL_BUNDLE_DIR)
    /// when that folder exists; else nullopt. Thread-safe.
    static std::optional<std::filesystem::path> location();

    /// The folders location() considers, in its order, whether they exist or not: the host's
    /// setting alone when there is one; else the source tree's bundle (programs built inside the
    /// tree) and the install location. For messages that say where a bundle was looked for.
    /// Thread-safe.
    static std::vector<std::filesystem::path> searchedLocations();

    /// The file `name`.`type` (just `name` when `type` is empty) in the bundle, or in its
    /// `subdirectory`, when it exists as a regular file. Names or types holding '/', a NUL or
    /// "..", and subdirectories that are absolute or hold "..", are refused (nullopt).
    static std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                                std::string_view subdirectory = {});
};

}  // namespace kyrel::platform
