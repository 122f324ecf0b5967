/*
 * Provides the manual selfie step's singleton and its Kyrel accessor, the camera-unavailable
 * reports, and start(). start() looks up the selfie version, builds and binds the capture screen,
 * and routes each photo through storePhoto() before the host's completion.
 */
#include "kyrel/steps/selfie/Selfie.h"

#include "kyrel/core/Kyrel.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/steps/selfie/SelfieCaptureView.h"

namespace kyrel {

Selfie& Selfie::sharedInstance() {
    // Allocated once and never deleted, so the screen's completion can capture `this` without
    // outliving the step.
    static Selfie* step = new Selfie;
    return *step;
}

Selfie& Kyrel::selfie() {
    return Selfie::sharedInstance();
}

void reportCameraUnavailableAs(std::string_view noCameraType, CameraUnavailableReason reason) {
    // Both denial states report as "Permission"; every other reason reports under the caller's
    // type, with the same camera-permission error.
    const bool refused =
        reason == CameraUnavailableReason::accessDenied || reason == CameraUnavailableReason::accessRefused;
    reportStepError(refused ? ErrorType::permission : noCameraType, {KyrelErrorFactory::cameraPermission()});
}

void reportCameraUnavailable(CameraUnavailableReason reason) {
    reportCameraUnavailableAs(ErrorType::selfie, reason);
}

std::shared_ptr<platform::View> Selfie::start(int stepId, Completion completion) {
    auto version = findSelfieVersion();
    if (!version) return nullptr;
    auto screen = std::make_shared<SelfieCaptureView>(platform::Screen::main().bounds());
    screen->documentVersion = std::move(version);
    screen->completion = [this, stepId, completion = std::move(completion)](const platform::Image& picture) {
        // The result of storePhoto() is not checked: the host's completion gets the picture even
        // when nothing could be stored.
        storePhoto(picture, stepId);
        if (completion) completion(picture);
    };
    screen->cameraUnavailableHandler = reportCameraUnavailable;
    if (!screen->initialSetUp()) return nullptr;
    screen->checkCameraPermission();
    return screen;
}

}  // namespace kyrel
