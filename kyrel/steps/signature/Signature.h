#pragma once
// The signature step: the user draws signatures on a pad the host places on its screen; each
// confirmed signature is kept as a JPEG, and all of them go up as one document of type
// "XXX_SG_0".
//
//     auto& sig = Kyrel::sharedInstance().signature();
//     sig.setViewArea({20, 200, 350, 300});
//     sig.setConfirmButtonCallback([&] { enableConfirm(); });   // on every drawing movement
//     auto pad = sig.start(2, [&](const Image&) { allSigned(); });
//     ... sig.capture() on the host's confirm button, sig.clear() on its erase button ...
//     sig.upload(std::nullopt, [](std::optional<bool> ok) { ... });
//
// Threads: setters, start, capture and clear on the main thread (they build and change views);
// upload on any thread. The upload's completion and the delegate's onError run on the network
// layer's callback thread (or before upload returns when nothing is sent). Each completion is
// called once. The step's state is guarded; no lock is held while the host is called.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kyrel/core/DocImage.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/ui/Geometry.h"
#include "kyrel/steps/signature/SignatureVC.h"

namespace kyrel {

class Signature {
  public:
    /// Created on first use, never destroyed; the same instance as Kyrel::signature().
    static Signature& sharedInstance();

    /// Signatures held for the next upload.
    std::int64_t getCountofSignatures() const;
    void setViewArea(const platform::Rect& viewArea);
    void setConfirmButtonCallback(std::function<void()> callback);
    void setOnConfirmPressedCallback(std::function<void(const platform::Image&, std::int64_t)> callback);

    /// Builds the pad. Throws Errors::viewAreaMustGiven without an area, then
    /// Errors::enableCallbackMustSet without the confirm-button callback. Clears the held
    /// signatures. Returns none (and never calls `completion`) without a configuration, without
    /// a "XXX_SG_0" document version, or when the pad's layout cannot be loaded (the host then
    /// hears "signature_error" 10414). `completion`
    /// gets the image of every confirmed signature from number `stepId` on.
    std::shared_ptr<SignatureVC> start(std::int64_t stepId, std::function<void(const platform::Image&)> completion);
    /// Confirms the signature on the pad: stores it (JPEG on white) and empties the pad.
    /// Nothing without a started pad.
    void capture();
    /// Empties the pad; the held signatures stay.
    void clear();
    /// Sends every held signature once, in order, as one document. Nothing is sent without a
    /// signature (false, 10404 "= 0") or a customer id (false, 10600); both reported to the
    /// delegate with "signature_error". The signatures sent leave the store only when the server
    /// accepts them.
    void upload(const std::optional<platform::CLLocation>& location, std::function<void(std::optional<bool>)> completion);

    /// Tests only: back to a new step's state, with a service for the API version now.
    void resetForTesting();

  private:
    Signature() = default;
    void confirm(const platform::Image& image, std::int64_t stepId,
                 const std::function<void(const platform::Image&)>& completion);

    mutable std::mutex mutex_;
    std::int64_t currentAttempt_ = 0;
    DocImage imgSession_;
    const std::string type_ = "XXX_SG_0";
    std::int64_t currentSignatureNumber_ = 0;
    std::function<void()> enableConfirmButtonCallback_;
    std::function<void(const platform::Image&, std::int64_t)> onConfirmPressedCallback_;
    std::shared_ptr<SignatureVC> signatureView_;
    std::optional<platform::Rect> viewArea_;
    StepService service_;
};

/// The image drawn over opaque white, same size and scale: JPEG has no alpha, and a transparent
/// pad would otherwise come out black with the black strokes lost in it.
platform::Image onWhite(const platform::Image& image);

}  // namespace kyrel
