#pragma once
// The user caches folder, where capture steps write session videos: the host's setting, else
// $XDG_CACHE_HOME/kyrel (an absolute XDG_CACHE_HOME only), else $HOME/.cache/kyrel. The folder
// is created on demand with mode 0700 so other users cannot read what is captured; a folder
// that already exists is used only when it is no link, belongs to this user, no other user may
// write to it, and it does not lie in a folder everyone may write to without the sticky bit
// (openPrivateFolder). The current directory is never used.
//
// Threads: any; guarded.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kyrel::platform {

class CachesDirectory {
  public:
    /// Sets the folder (empty: back to the XDG default); a relative path is made absolute now.
    static void setLocation(std::filesystem::path folder);
    /// The folder as configured, without creating it; nullopt when neither a setting, an absolute
    /// XDG_CACHE_HOME nor an absolute HOME gives one.
    static std::optional<std::filesystem::path> location();
    /// The folder, created (0700) when missing; an error text when it cannot be, when the path
    /// exists and is not a folder or is a link, or when the folder belongs to another user, is
    /// group- or world-writable, or lies in a world-writable folder without the sticky bit.
    static std::variant<std::filesystem::path, std::string> ensure();
};

}  // namespace kyrel::platform
