#pragma once
// Which servers the SDK trusts: the system's roots (plus an optional extra CA
// file) with host-name checks, and, once pinning is switched on, only a server
// whose leaf certificate is byte for byte the pinned DER certificate.
// The HTTP client and the websocket read the same settings.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel {

class TlsTrust {
  public:
    /// An immutable view of the settings, taken when a connection starts.
    struct Snapshot {
        bool pinningEnabled = false;
        std::optional<Bytes> pinnedCertificate;  // DER of the expected leaf
        std::optional<std::string> caFile;       // extra trust anchors (PEM file)
        std::uint64_t generation = 0;            // changes with every change of the above
    };

    /// The settings the SDK's shared clients use.
    static std::shared_ptr<TlsTrust> shared();

    TlsTrust();

    /// Switches pinning on for good and reads the DER certificate at the path.
    /// An unreadable file keeps the earlier certificate (none: every TLS
    /// connection is refused) and writes one console line.
    void setSSLCertificate(const std::string& path);

    /// Adds a PEM file of trust anchors to the system's roots (none: system roots only).
    void setCAFile(std::optional<std::string> path);

    std::shared_ptr<const Snapshot> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> current_;
};

}  // namespace kyrel
