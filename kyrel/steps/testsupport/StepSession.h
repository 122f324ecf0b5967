#pragma once
// Tests only: a started session for the capture steps without running a whole start: fresh
// session stores, a sandbox server on loopback (plain HTTP), its address stored, an API v2
// customer profile with an id and a token, and an app configuration offering the given
// document types.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/core/testsupport/SessionStores.h"
#include "kyrel/net/testsupport/SandboxServer.h"

namespace kyrel::testing {

class StepSession {
  public:
    explicit StepSession(const std::vector<std::string>& documentTypes);
    SandboxServer& server() { return *server_; }
    /// The document uploads the sandbox received, oldest first (entries of its request log).
    std::vector<nlohmann::json> documentUploads() const;
    /// The texts of the parts named `name` of an upload, in order.
    static std::vector<std::string> parts(const nlohmann::json& upload, const std::string& name);
    static constexpr const char* kCustomerId = "profile-7";

  private:
    SessionStores stores_;
    std::unique_ptr<SandboxServer> server_;
};

/// The document uploads `server` received, oldest first (entries of its request log).
std::vector<nlohmann::json> documentUploads(SandboxServer& server);

/// Calls `upload` with a completion and waits (bounded, 30 s) for its first result; a time-out
/// fails the test and gives none.
std::optional<bool> awaitUpload(const std::function<void(std::function<void(std::optional<bool>)>)>& upload);

/// A whole credential start through the facade against `server` (API v2, the sandbox's test
/// credentials "api-user" / "api-pass-123", the shared secret "shh-secret"), push channel
/// included. True once the profile came back (bounded wait).
bool startCredentialSession(SandboxServer& server);

}  // namespace kyrel::testing
