#pragma once
// The user caches folder, where capture steps write session videos: the host's setting, else
// $XDG_CACHE_HOME/kyrel (an absolute XDG_CACHE_HOME only), else $HOME/.cache/kyrel. The folder
// is created on demand with mode 0700 so other users cannot read what is captured; a folder
// that already exists is used only when it is no link, belongs to this user, no other user may
// write to it (openPrivateFolder), and no other user can change where its path leads: every
// folder on the way from "/" belongs to this user or root and lets no other user replace its
// entries (writable by others, by its mode or by a user or group its access ACL names, only
// with the sticky bit), and every link on the way belongs to this user or root. Files may then
// be created in it by path: the path cannot be turned elsewhere after the check. The current
// directory is never used.
//
// Threads: any; guarded.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::platform {

class CachesDirectory {
  public:
    /// Sets the folder (empty: back to the XDG default); a relative path is made absolute now.
    static void setLocation(std::filesystem::path folder);
    /// The folder as configured, without creating it; nullopt when neither a setting, an absolute
    /// XDG_CACHE_HOME nor an absolute HOME gives one.
    static std::optional<std::filesystem::path> location();
    /// The folder, created (0700) when missing; an error text when it cannot be, when the path
    /// exists and is not a folder or is a link, when the folder belongs to another user or is
    /// group- or world-writable, or when its path passes through a folder or link of another
    /// user than root or a folder others may write to (by its mode or its access ACL) without
    /// the sticky bit.
    static std::variant<std::filesystem::path, std::string> ensure();
    /// The existing folder, checked as ensure() checks it (nothing is created), opened for *at()
    /// calls; none, with the reason in `problem`, when it is missing or fails a check.
    static FileDescriptor open(std::string& problem);
};

}  // namespace kyrel::platform
