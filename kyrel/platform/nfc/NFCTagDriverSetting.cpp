/*
 * Keeps the process-wide tag driver under one mutex. An installed driver wins; otherwise a PC/SC
 * driver is made on the first request and reused.
 */
#include "kyrel/platform/nfc/NFCTagDriverSetting.h"

#include <mutex>

#include "kyrel/platform/nfc/PcscTransport.h"

namespace kyrel::platform {

namespace {
std::mutex& settingMutex() {
    // Allocated and never freed, so calls made while static objects are being destroyed still find
    // them.
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<NFCTagDriver>& installed() {
    static auto* d = new std::shared_ptr<NFCTagDriver>;
    return *d;
}
std::shared_ptr<NFCTagDriver>& pcscDefault() {
    static auto* d = new std::shared_ptr<NFCTagDriver>;
    return *d;
}
}  // namespace

void NFCTagDriverSetting::setTagDriver(std::shared_ptr<NFCTagDriver> driver) {
    std::lock_guard lock(settingMutex());
    installed() = std::move(driver);
}

std::shared_ptr<NFCTagDriver> NFCTagDriverSetting::tagDriver() {
    std::lock_guard lock(settingMutex());
    // A null installed driver falls through to the PC/SC default.
    if (installed()) return installed();
    if (!pcscDefault()) pcscDefault() = std::make_shared<PcscTagDriver>();
    return pcscDefault();
}

}  // namespace kyrel::platform
