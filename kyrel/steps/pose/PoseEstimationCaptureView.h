#pragma once
// The pose-estimation liveness screen: the front camera under a dimmed surround with a face
// oval. It draws a random sequence of head turns (up, down, left, right; no two neighbours
// equal), analyses every second frame with the head-pose classifier and tells the user to look
// straight and then to turn the required way. A face that leaves the oval, is too near or too
// far, or turns the wrong way raises an error alert whose button restarts with new turns; the
// screen then waits for a straight look again. While it runs it can record the whole session
// into an MP4 file. When every turn is made the oval turns to its success colour and, once that
// 1 s animation has ended and the video file is finished, the straight-face photo is reported
// through one callback (image, false). It knows nothing of uploads.
//
// The pose-estimation step (recording into the caches folder) and the bio-login step (no
// recording) create it with the main screen's bounds and call bind() once on the main thread.
//
// Threads, and who owns which field:
//  - main thread: bind(), set-up, the permission answer, every label, guide and alert change,
//    the alert's button, the resign-active notification, the completion sequence and the
//    callback. The settings, messages and guide images are written by bind() only, before any
//    frame arrives, and then only read.
//  - frame queue "camera_frame_processing_queue": frame delivery, frame counting, recording.
//  - analysis queue "faceDetectionQueue" (serial): the classifier and its verdicts, with at
//    most one frame waiting (a slow analysis skips to the newest frame). It alone
//    touches the classifier, the pose sequence, the straight-face photo and the random source;
//    the reset and the background handler post their changes there, so a frame never sees half
//    a reset.
//  - `photoToken`, `haltedByError`, `alertBoxShowed` and `currentPose` are atomics (written on
//    the analysis queue and the main thread, read anywhere); the recorder pointer is guarded by
//    a mutex (frame queue, analysis queue and main thread stop or replace it).
//  - a camera that will not run goes to `cameraUnavailableHandler` when the owner set one, else
//    to the host's delegate from here (main thread): "Permission" 10406 when access is denied or
//    refused at the prompt, "selfie_error" 10406 when there is no usable front camera.
//    A layout that does not load is reported as `errorType` 10414 (see loadScreenLayout).
//  - removal and destruction stop the camera and the analysis (waiting for the frame in work
//    only) and finish the recording in progress; no callback follows them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/capture/BaseCameraView.h"
#include "kyrel/capture/NewestFrameQueue.h"
#include "kyrel/capture/OvalOverlayView.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/platform/dispatch/DispatchQueue.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/platform/ui/Label.h"
#include "kyrel/steps/pose/PoseVocabulary.h"

namespace kyrel {

class FaceLandmarks;
class RecordVideo;
namespace platform {
class FaceLandmarkDetecting;
}

/// A uniform draw of an index below `bound` (bound ≥ 1).
using PoseRandom = std::function<std::size_t(std::size_t bound)>;
/// The system random source (the default).
PoseRandom systemPoseRandom();
/// A reproducible source for tests and demos.
PoseRandom seededPoseRandom(std::uint64_t seed);
/// `count` turns from the four turn positions: the first uniform over all four, each later one
/// uniform over the three that differ from the one before.
std::vector<facePosition> drawPoses(int count, const PoseRandom& random);
/// The pose count a settings map asks for: its "poseCount" as a decimal number; absent, not a
/// number or below 1 gives 2 (a sequence needs at least one turn).
int poseCountSetting(const PoseSettings& given);

class PoseEstimationCaptureView : public BaseCameraView, public platform::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    using Callback = std::function<void(const platform::Image& image, bool cropped)>;

    /// Tests and demos script the face detector and the random source; by default dlib and
    /// the system random source.
    explicit PoseEstimationCaptureView(const platform::Rect& frame = {},
                                       std::shared_ptr<platform::FaceLandmarkDetecting> detector = nullptr,
                                       PoseRandom random = nullptr);
    ~PoseEstimationCaptureView() override;

    // Outlets of the layout "PoseEstimationCaptureView".
    std::weak_ptr<platform::View> bottomOuterView;
    std::weak_ptr<platform::ImageView> kyrelLogo;
    std::weak_ptr<platform::ImageView> secondaryGuideView;
    std::weak_ptr<platform::Label> descriptionLabel;

    /// The main guide (a face turned the required way), laid over the oval.
    const std::shared_ptr<platform::ImageView> mainPoseGuideView = std::make_shared<platform::ImageView>();
    std::shared_ptr<OvalOverlayView> ovalView;

    /// The error type under which the screen reports that its layout does not load; the owner
    /// sets it before bind() (bio login: "biologin_error").
    std::string errorType{ErrorType::selfie};

    /// Stored for the owner; the screen never calls it.
    void setOnFailedAttemptCallback(std::function<void(int)> callback);
    /// No behaviour.
    void vibrate() {}

    /// Binds the owner's values (main thread, once): the settings and guide images are merged
    /// over the screen's own, the messages replace its map; the pose count comes from the
    /// given settings (see poseCountSetting()). With `videoRecording` and a `fileURL` the
    /// session is recorded there. Then sets the screen up and starts the camera. False when the
    /// layout does not load: reported as `errorType` 10414 (see loadScreenLayout), no camera;
    /// the screen is not to be shown.
    bool bind(int currentAttempt, bool videoRecording, std::optional<std::filesystem::path> fileURL,
              const PoseSettings& screenConfig, const PoseMessages& infoMessages,
              const std::map<mainGuideImages, platform::Image>& mainGuideImages,
              const std::map<secondaryGuideImages, platform::Image>& secondaryGuideImages,
              std::function<void(const platform::Image&, bool)> callback);

    /// The application resigns active (main thread): while recording, the recording stops and
    /// a new sequence is drawn; the user starts again from a straight look.
    void appMovedToBackground();
    /// No behaviour.
    void btnManualCrop() {}
    /// The error alert's button (main thread): new turns; the screen stays halted until the
    /// next straight look.
    void resetError();

    void captureOutput(platform::CaptureVideoDataOutput& output, const platform::SampleBuffer& sample) override;
    void removeFromSuperview() override;

    // State, for tests and the owner's diagnostics (any thread).
    bool photoToken() const { return photoToken_.load(); }
    bool haltedByError() const { return haltedByError_.load(); }
    bool alertBoxShowed() const { return alertBoxShowed_.load(); }
    int currentPose() const { return currentPose_.load(); }
    int poseCount() const { return poseCount_; }
    bool videoRecording() const { return videoRecording_; }
    const std::optional<std::filesystem::path>& fileUrl() const { return fileUrl_; }
    const PoseSettings& screenConfig() const { return screenConfig_; }
    const std::map<mainGuideImages, platform::Image>& mainGuides() const { return mainGuideImages_; }
    /// The current sequence (waits for the analysis queue; not from that queue).
    std::vector<facePosition> poses() const;
    /// True while a session video is being written.
    bool isRecording() const;
    const std::shared_ptr<platform::DispatchQueue>& analysisQueue() const { return faceDetectionQueue_; }

  protected:
    void beginSession() override;
    void cameraUnavailable(CameraUnavailableReason reason) override;

  private:
    bool initialSetUp();
    void record(const platform::SampleBuffer& sample);
    /// Stops the recording in progress (any thread); `closing` also allows no new one.
    std::shared_ptr<RecordVideo> stopRecording(bool closing, const char* why);
    void handle(const platform::SampleBuffer& sample, const std::optional<poseResult>& verdict,
                const std::optional<KyrelError>& error);
    /// A new sequence on the analysis queue: poses redrawn, photo and classifier progress gone;
    /// after the alert also halted until the next straight look.
    void restartSequence(bool afterAlert);
    void completeCapture(const platform::Image& image);
    void showAlertDialog();
    void updateUI(std::string message, facePosition guide);
    std::string message(poseState state) const;
    std::string lookStraightText() const;
    platform::Color color(poseConfigState key, double alpha = 1.0) const;

    std::shared_ptr<platform::View> root_;
    Callback completion_;
    std::function<void(int)> onFailedAttemptCallback_;
    std::optional<int> currentAttempt_;
    PoseMessages infoMessages_;
    PoseSettings screenConfig_{
        {poseConfigState::appBackgroundColor, "000000"},     {poseConfigState::appFontColor, "000000"},
        {poseConfigState::primaryButtonBackgroundColor, "ffffff"}, {poseConfigState::ovalBorderSuccessColor, "00ff00"},
        {poseConfigState::ovalBorderColor, "ffffff"},
    };
    std::map<mainGuideImages, platform::Image> mainGuideImages_;
    std::map<secondaryGuideImages, platform::Image> secondaryGuideImages_;
    const bool showGuideImages_ = true;
    int poseCount_ = 0;
    bool videoRecording_ = false;
    std::optional<std::filesystem::path> fileUrl_;
    std::optional<std::uint64_t> resignObserver_;

    // Set on the main thread before the camera runs, then read by the frame queue.
    platform::Rect target_;
    platform::Size layerSize_;

    // Frame queue only.
    int frameCount_ = 0;

    // Analysis queue only.
    const std::shared_ptr<platform::DispatchQueue> faceDetectionQueue_;
    const std::shared_ptr<NewestFrameQueue> analysis_;  // frames into faceDetectionQueue_
    const std::shared_ptr<FaceLandmarks> facedetector_;
    PoseRandom random_;
    std::vector<facePosition> poses_{facePosition::faceStraight};
    poseState lastPose_ = poseState::lookStraight;
    std::optional<platform::Image> straightFaceImage_;

    std::atomic<bool> photoToken_{false};
    std::atomic<bool> haltedByError_{true};
    std::atomic<bool> alertBoxShowed_{false};
    std::atomic<int> currentPose_{0};
    std::atomic<bool> stopped_{false};

    mutable std::mutex recorderMutex_;
    std::shared_ptr<RecordVideo> videoRecordFile_;  // guarded
    bool recordingClosed_ = false;                  // guarded: completed or torn down
};

}  // namespace kyrel
