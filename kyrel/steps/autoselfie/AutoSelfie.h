#pragma once
// The automatic selfie step: the host takes it from Kyrel::autoSelfie(), adjusts its messages,
// colours, countdown and manual-capture delay with chained setters, calls start() for the
// capture screen, which takes the photo itself, and later upload() (see FaceStep).
//
// Settings come only from the built-in defaults and the host's setters; the configuration
// only decides whether a screen is made (the "XXX_SE_0" version must exist).
//
// Threads: setters and start() on the main thread. The photo, its storing and the host's
// completion run where the screen reports it: the main thread after an automatic capture, the
// frame queue after a manual one. A manual capture makes every later upload say "cropped".

#include <functional>
#include <memory>
#include <mutex>

#include "kyrel/platform/ui/View.h"
#include "kyrel/steps/autoselfie/AutoSelfieVocabulary.h"
#include "kyrel/steps/selfie/FaceStep.h"

namespace kyrel {

class AutoSelfie final : public FaceStep {
  public:
    using Completion = std::function<void(const platform::Image&)>;

    static AutoSelfie& sharedInstance();

    /// Seconds until the manual button shows; 0 or less: never.
    void setManualCropTimeout(int timeout);
    /// Merges the given messages over the current ones, given texts winning.
    AutoSelfie& setInfoMessages(const AutoSelfieMessages& infoMessages);
    AutoSelfie& setInfoMessage(autoSelfieInfoState key, std::string value);
    /// Merges the given settings over the current ones, given values winning.
    AutoSelfie& setScreenConfigs(const AutoSelfieSettings& screenConfig);
    AutoSelfie& setScreenConfig(autoSelfieConfigState key, std::string value);

    AutoSelfieMessages infoMessages() const;
    AutoSelfieSettings screenConfig() const;
    int timeout() const;

    /// The bound screen, or null without a selfie document version or when its layout does not
    /// load (the host then hears "selfie_error" 10414). Throws
    /// Errors::typeNotSetted without a type.
    std::shared_ptr<platform::View> start(int stepId, Completion completion);
    /// No behaviour in this step.
    void addDocument(const platform::Image&, int) {}

  private:
    AutoSelfie() = default;
    void willCountPhotos(std::size_t stored) override;

    mutable std::mutex settingsMutex_;
    AutoSelfieMessages infoMessages_ = defaultAutoSelfieMessages();
    int timeout_ = 30;
    AutoSelfieSettings screenConfig_{
        {autoSelfieConfigState::ovalBorderColor, "ffffff"},
        {autoSelfieConfigState::ovalBorderSuccessColor, "00ff00"},
        {autoSelfieConfigState::primaryButtonBackgroundColor, "ffffff"},
        {autoSelfieConfigState::appFontColor, "ffffff"},
        {autoSelfieConfigState::appBackgroundColor, "000000"},
        {autoSelfieConfigState::countTimer, "3"},
    };
};

}  // namespace kyrel
