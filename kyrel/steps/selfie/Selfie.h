#pragma once
// The manual selfie step: the host takes it from Kyrel::selfie(), calls start() to get the
// camera screen on which the user takes one photo with a button, and later upload() to send
// that photo (the camera's own, unmirrored view) to the verification server.
//
// Threads: start() on the main thread. The photo, the step's storing of it and the host's
// start completion arrive on the screen's photo thread. upload() (see FaceStep) completes on
// the service's thread, or before it returns when nothing can be sent.
//
// Errors: start() throws Errors::typeNotSetted without a type and returns no view without a
// loaded "XXX_SE_0" document version, or when the screen's layout does not load (then the host
// hears "selfie_error" 10414). A camera the user refused reaches the delegate as
// "Permission" 10406; a missing or unusable camera as "selfie_error" 10406.

#include <functional>
#include <memory>
#include <string_view>

#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/View.h"
#include "kyrel/steps/selfie/FaceStep.h"

namespace kyrel {

class Selfie final : public FaceStep {
  public:
    using Completion = std::function<void(const platform::Image&)>;

    /// The one step, created on first use and never destroyed.
    static Selfie& sharedInstance();

    /// The bound screen, or null without a selfie document version or without its layout.
    std::shared_ptr<platform::View> start(int stepId, Completion completion);

  private:
    Selfie() = default;
};

class BaseCameraView;
enum class CameraUnavailableReason;
/// Reports a face screen's camera that will not run: "Permission" 10406 when the user denied
/// or refused access, `noCameraType` with 10406 when there is no usable camera.
void reportCameraUnavailableAs(std::string_view noCameraType, CameraUnavailableReason reason);
/// The face steps' report: "selfie_error" when there is no usable camera.
void reportCameraUnavailable(CameraUnavailableReason reason);

}  // namespace kyrel
