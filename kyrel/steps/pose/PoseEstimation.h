#pragma once
// The pose-estimation liveness step: the host takes it from Kyrel::poseEstimation(), adjusts
// its messages, settings, guide images and video recording with chained setters, calls start()
// for the screen, which draws random head turns and reports the straight-face photo, and later
// upload() (see FaceStep), which sends the photo with the session video "1_pose_0.mp4".
//
// Settings come only from the built-in defaults and the host's setters; the configuration only
// decides whether a screen is made (the "XXX_SE_0" version must exist).
//
// The session video lives in the caches folder (the host's storage folder, else
// $XDG_CACHE_HOME, else ~/.cache; created with mode 0700). Each start() removes the previous
// one, after waiting for a recorder still finishing it; upload() waits (bounded) for the file to
// be complete before it is read, and sends nothing (10413) when it is not. The video is removed
// once the server accepted it, and when a new session starts.
//
// Threads: setters and start() on the main thread (the setters are guarded, so any thread will
// do). The photo, its storing and the host's start completion run on the main thread, after the
// screen's success animation and the end of the video. upload() completes on the service's
// thread, or before it returns when nothing can be sent.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kyrel/capture/RecordVideo.h"
#include "kyrel/core/SessionVideos.h"
#include "kyrel/platform/ui/View.h"
#include "kyrel/steps/pose/PoseEstimationCaptureView.h"
#include "kyrel/steps/pose/PoseVocabulary.h"
#include "kyrel/steps/selfie/FaceStep.h"

namespace kyrel {

class PoseEstimation final : public FaceStep {
  public:
    using Completion = std::function<void(const platform::Image&)>;
    using MainGuides = std::map<mainGuideImages, platform::Image>;
    using SecondaryGuides = std::map<secondaryGuideImages, platform::Image>;

    /// The name of the session video in the caches folder.
    static constexpr const char* fileName = SessionVideos::poseFile;

    /// The one step, created on first use and never destroyed.
    static PoseEstimation& sharedInstance();

    /// Stored; nothing in this step reads it.
    PoseEstimation& setManualCropTimeout(int timeout);
    PoseEstimation& setVideoRecording(bool enabled);
    /// The map setters merge the given entries over the current ones, given values winning.
    PoseEstimation& setInfoMessages(const PoseMessages& infoMessages);
    PoseEstimation& setInfoMessage(poseState key, std::string value);
    PoseEstimation& setScreenConfig(const PoseSettings& screenConfig);
    PoseEstimation& setMainGuideImages(const MainGuides& guideImages);
    PoseEstimation& setMainGuideImage(mainGuideImages key, platform::Image value);
    PoseEstimation& setSecondaryGuideImages(const SecondaryGuides& guideImages);
    PoseEstimation& setSecondaryGuideImage(secondaryGuideImages key, platform::Image value);
    /// Handed to each screen; no part of the step calls it.
    PoseEstimation& setOnFailedAttemptCallback(std::function<void(int)> callback);

    /// Tests and demos: the face detector and the random source of the next screens (null: dlib
    /// and the system random source).
    PoseEstimation& setScreenBackendsForTesting(std::shared_ptr<platform::FaceLandmarkDetecting> detector,
                                                PoseRandom random);

    /// Tests: how long an upload waits for the session video to be finished (the default is
    /// RecordVideo::kPendingWait).
    PoseEstimation& setVideoWaitForTesting(std::chrono::milliseconds wait);

    PoseMessages infoMessages() const;
    PoseSettings screenConfig() const;
    MainGuides mainGuides() const;
    SecondaryGuides secondaryGuides() const;
    bool videoRecording() const;
    int timeout() const;
    /// Where the session video goes, as set by the last start().
    std::optional<std::filesystem::path> fileUrl() const;

    /// The bound screen, or null without a selfie document version or when its layout does not
    /// load (the host then hears "selfie_error" 10414). Throws
    /// Errors::typeNotSetted without a type.
    std::shared_ptr<PoseEstimationCaptureView> start(int stepId, Completion completion);

  private:
    PoseEstimation();
    VideoFiles videoFiles() override;
    /// The session video's location in the caches folder (created); none when there is none.
    static std::optional<std::filesystem::path> videoLocation();

    mutable std::mutex settingsMutex_;
    std::function<void(int)> onFailedAttemptCallback_;
    std::optional<std::filesystem::path> fileUrl_;
    bool videoRecording_ = true;
    PoseMessages infoMessages_ = defaultPoseMessages();
    int timeout_ = 30;
    PoseSettings screenConfig_ = defaultPoseSettings();
    MainGuides mainGuideImages_;
    SecondaryGuides secondaryGuideImages_;
    std::shared_ptr<platform::FaceLandmarkDetecting> detector_;
    PoseRandom random_;
    std::chrono::milliseconds videoWait_{RecordVideo::kPendingWait};
};

}  // namespace kyrel
