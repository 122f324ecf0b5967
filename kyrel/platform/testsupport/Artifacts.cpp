/*
 * Resolves the folder from the environment on every call, creates it, and overwrites the named
 * file with the bytes; the only sign of any failure is an empty path.
 */
#include "kyrel/platform/testsupport/Artifacts.h"

#include <cstdlib>
#include <fstream>

namespace kyrel::testing {

std::filesystem::path saveArtifact(const std::string& name, ByteView bytes) {
    std::filesystem::path folder;
    // A variable that is set but empty counts as unset, so the next choice is used.
    if (const char* dir = std::getenv("KYREL_ARTIFACT_DIR"); dir && *dir) {
        folder = dir;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "kyrel-artifacts";
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {};
    const auto path = folder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return {};
    return path;
}

}  // namespace kyrel::testing
