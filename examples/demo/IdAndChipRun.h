#pragma once
// The demo's ID-and-chip run: both sides of a synthetic identity card from scripted camera
// frames, the MRZ read on the device, the simulated chip read with it, one upload, and the
// result the server pushes.

#include <filesystem>
#include <optional>
#include <string>

namespace demo {

/// Before the facade's first use: a copy of the resource bundle in `folder` holding the
/// simulated documents' CSCA as the trust-anchor file, set as the SDK's bundle.
bool prepareBundleWithTrustAnchors(const std::filesystem::path& folder);

/// Runs the whole ID verification on API v2 with the customer token `token`; screens go to the
/// demo's output folder as PNG files, the side videos to `cachesFolder`. True when every part
/// went through.
bool runIdAndChip(const std::string& server, const std::optional<std::string>& sharedSecret,
                  const std::string& token, const std::filesystem::path& cachesFolder);

}  // namespace demo
