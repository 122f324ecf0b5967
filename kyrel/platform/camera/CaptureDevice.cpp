/*
 * Holds the process-wide camera backend behind a lock, keeps each camera's configuration (focus
 * range, zoom, torch) behind a per-device lock flag, and builds device lists from the backend's
 * descriptions. The backend is created on the first shared() call. A discovery session binds each
 * device it makes to the backend current at that moment, so a later setShared() leaves existing
 * devices on their old backend.
 */
#include "kyrel/platform/camera/CaptureDevice.h"

#include <algorithm>

#include "kyrel/base/Log.h"
#include "kyrel/platform/camera/OpenCvCamera.h"

namespace kyrel::platform {

namespace {
// Allocated and never destroyed, so the mutex and the slot stay usable by calls made during static
// destruction.
std::mutex& backendMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<CameraBackend>& backendSlot() {
    static auto* slot = new std::shared_ptr<CameraBackend>;
    return *slot;
}
}  // namespace

std::shared_ptr<CameraBackend> CameraBackend::shared() {
    std::lock_guard lock(backendMutex());
    // An empty slot, at start or after setShared(nullptr), gets a default OpenCvCamera here.
    if (!backendSlot()) backendSlot() = std::make_shared<OpenCvCamera>(OpenCvCamera::Settings{});
    return backendSlot();
}

void CameraBackend::setShared(std::shared_ptr<CameraBackend> backend) {
    std::lock_guard lock(backendMutex());
    backendSlot() = std::move(backend);
}

CaptureDevice::CaptureDevice(CaptureDeviceDescription description, std::shared_ptr<CameraBackend> backend)
    : description_(std::move(description)), backend_(std::move(backend)) {}

bool CaptureDevice::lockForConfiguration(std::string* error) {
    std::lock_guard lock(mutex_);
    if (description_.lockFails) {
        if (error) *error = "The camera is in use and cannot be configured.";
        return false;
    }
    locked_ = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

// Reads locked_ without locking because every caller already holds mutex_.
bool CaptureDevice::lockedForConfiguration(const char* what) const {
    if (locked_) return true;
    logLine(std::string("CaptureDevice: ") + what + " needs lockForConfiguration()");
    return false;
}

AutoFocusRangeRestriction CaptureDevice::autoFocusRangeRestriction() const {
    std::lock_guard lock(mutex_);
    return restriction_;
}

void CaptureDevice::setAutoFocusRangeRestriction(AutoFocusRangeRestriction restriction) {
    std::lock_guard lock(mutex_);
    if (!lockedForConfiguration("the focus range")) return;
    if (!description_.autoFocusRangeRestrictionSupported) {
        logLine("CaptureDevice: this camera has no focus range restriction");
        return;
    }
    restriction_ = restriction;
}

double CaptureDevice::videoZoomFactor() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}

void CaptureDevice::setVideoZoomFactor(double factor) {
    std::lock_guard lock(mutex_);
    if (!lockedForConfiguration("the zoom")) return;
    // NaN is the only value unequal to itself, and it would pass through std::clamp unchanged.
    if (!(factor == factor)) return;  // NaN
    // The upper bound is raised to at least 1 so the range is never inverted. With a maximum of
    // 16, 20 becomes 16 and 0.5 becomes 1; with a maximum of 0.5, every factor becomes 1.
    zoom_ = std::clamp(factor, 1.0, std::max(1.0, description_.maxAvailableVideoZoomFactor));
}

TorchMode CaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torch_;
}

void CaptureDevice::setTorchMode(TorchMode mode) {
    std::lock_guard lock(mutex_);
    if (!lockedForConfiguration("the torch")) return;
    if (!description_.hasTorch) {
        logLine("CaptureDevice: this camera has no torch");
        return;
    }
    torch_ = mode;
}

CaptureDeviceDiscoverySession::CaptureDeviceDiscoverySession(const std::vector<CaptureDeviceType>& deviceTypes,
                                                             CaptureDevicePosition position) {
    auto backend = CameraBackend::shared();
    const auto all = backend->deviceDescriptions();
    // The outer loop runs over the requested types, so a type listed twice yields its devices
    // twice.
    for (CaptureDeviceType type : deviceTypes) {
        for (const auto& d : all) {
            if (d.deviceType != type) continue;
            if (position != CaptureDevicePosition::unspecified && d.position != position) continue;
            devices_.push_back(std::make_shared<CaptureDevice>(d, backend));
        }
    }
}

}  // namespace kyrel::platform
