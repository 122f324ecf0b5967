#pragma once
// What the SDK tells the server about the device it runs on: the hardware
// identifier (uname's machine field), the simulator's model identifier when the
// process has one, the system name and version, and a per-installation vendor
// identifier.

#include <optional>
#include <span>
#include <string>

namespace kyrel::platform {

class KeyValueStore;

class DeviceInfo {
  public:
    /// Key of the vendor identifier in the key-value store.
    static constexpr const char* kVendorIdentifierKey = "kyrel.identifierForVendor";

    /// uname()'s machine field ("x86_64", "aarch64"): every non-zero byte of the field, in order.
    static std::string machineIdentifier();
    /// The rule above applied to a raw field: zero bytes are skipped, not taken as the end.
    static std::string identifierFromMachineField(std::span<const char> field);

    /// The process's SIMULATOR_MODEL_IDENTIFIER variable, when set (even to the empty text).
    static std::optional<std::string> simulatorModelIdentifier();

    /// uname()'s system name ("Linux").
    static std::string systemName();
    /// uname()'s release ("6.1.0-18-amd64"), the version of the running system.
    static std::string systemVersion();

    /// A random UUID (upper-case text) made on first use and kept in `store`, so it stays the same
    /// for this installation. A stored value that is not a UUID is replaced. Nullopt only when no
    /// random UUID could be made.
    static std::optional<std::string> identifierForVendor(KeyValueStore& store);
    /// The same, kept in KeyValueStore::standard().
    static std::optional<std::string> identifierForVendor();

    /// True for "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" with hexadecimal digits.
    static bool isUuidText(const std::string& text);
};

}  // namespace kyrel::platform
