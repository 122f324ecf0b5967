#pragma once
// Tests only: files a test keeps for a person to look at (rendered screens, window
// screenshots). They go to $KYREL_ARTIFACT_DIR when it is set, else to
// $TMPDIR/kyrel-artifacts (or /tmp/kyrel-artifacts).

#include <filesystem>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::testing {

/// Writes `bytes` as `name` into the artefact folder; returns the path, empty when it failed.
std::filesystem::path saveArtifact(const std::string& name, ByteView bytes);

}  // namespace kyrel::testing
