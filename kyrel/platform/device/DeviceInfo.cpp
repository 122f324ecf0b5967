/*
 * Reads the running system's identity through uname() and turns its fixed-size character fields
 * into strings, takes the simulator model from the environment, and keeps a vendor identifier in a
 * key-value store. Each uname-based method makes its own call and returns empty text when that
 * call fails. The vendor identifier is read, checked and, when missing or malformed, generated and
 * written while one process-wide mutex is held.
 */
#include "kyrel/platform/device/DeviceInfo.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kyrel/base/Crypto.h"
#include "kyrel/platform/storage/AtomicFile.h"
#include "kyrel/platform/storage/KeyValueStore.h"

namespace kyrel::platform {

namespace {
std::optional<utsname> systemIdentification() {
    utsname info;
    std::memset(&info, 0, sizeof info);
    if (::uname(&info) != 0) return std::nullopt;
    return info;
}

// Stops at the first zero byte or at size, whichever comes first, so a field that fills its whole
// array without a terminator is still read within bounds.
std::string fieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::mutex& vendorMutex() {
    // Allocated and never freed, so callers during program exit still find a live mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}
}  // namespace

std::string DeviceInfo::identifierFromMachineField(std::span<const char> field) {
    std::string out;
    // Zero bytes are skipped rather than ending the text: {'a', '\0', 'b'} gives "ab".
    for (char c : field) {
        if (c != '\0') out.push_back(c);
    }
    return out;
}

std::string DeviceInfo::machineIdentifier() {
    auto info = systemIdentification();
    if (!info) return {};
    return identifierFromMachineField(std::span<const char>(info->machine, sizeof info->machine));
}

std::optional<std::string> DeviceInfo::simulatorModelIdentifier() {
    const char* value = std::getenv("SIMULATOR_MODEL_IDENTIFIER");
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string DeviceInfo::systemName() {
    auto info = systemIdentification();
    return info ? fieldText(info->sysname, sizeof info->sysname) : std::string();
}

std::string DeviceInfo::systemVersion() {
    auto info = systemIdentification();
    return info ? fieldText(info->release, sizeof info->release) : std::string();
}

bool DeviceInfo::isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<std::string> DeviceInfo::identifierForVendor(KeyValueStore& store) {
    // What the store logs reaches the host's sink once the lock is let go: the sink may ask for
    // the identifier itself.
    StoreLog log;
    // One lock for every store: two first uses at once must not make two identifiers.
    std::lock_guard lock(vendorMutex());
    // A stored value counts only when it has the UUID shape; anything else falls through and is
    // overwritten below.
    if (auto stored = store.getString(kVendorIdentifierKey); stored && isUuidText(*stored)) return stored;
    std::string fresh;
    try {
        fresh = crypto::randomUuid();
    } catch (const crypto::CryptoError&) {
        return std::nullopt;
    }
    store.setString(kVendorIdentifierKey, fresh);
    return fresh;
}

std::optional<std::string> DeviceInfo::identifierForVendor() {
    return identifierForVendor(*KeyValueStore::standard());
}

}  // namespace kyrel::platform
