#pragma once
// Small file helpers for the stores: private folders, whole-file reads with a
// size limit, and atomic replacement (temporary file in the same folder, fsync,
// rename, fsync of the folder), so a crash leaves either the old or the new file.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

struct FileReadResult {
    enum class Status { ok, missing, tooLarge, failed };
    Status status = Status::failed;
    Bytes bytes;
    std::string error;  ///< what went wrong (no file contents), empty when ok or missing
};

/// Reads a whole regular file of at most `maxSize` bytes.
FileReadResult readWholeFile(const std::filesystem::path& path, std::size_t maxSize);

/// Replaces `path` with `bytes` atomically; the new file gets `mode`. Returns an error text on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode = 0600);

/// The SDK's folder under an XDG base directory: $<variable>/kyrel when that variable holds an
/// absolute path (a relative one is invalid and ignored), else $HOME/<homeRelative>/kyrel when
/// HOME is absolute, else nullopt. The current directory is never used.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* homeRelative);

/// Creates `folder` and any missing parents with mode 0700 (folders that exist are left as they
/// are). Returns an error text on failure, also when `folder` exists and is not a folder.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace kyrel::platform
