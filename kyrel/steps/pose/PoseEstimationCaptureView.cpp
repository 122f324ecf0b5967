/*
 * Runs the pose-estimation liveness screen: camera frames come in on the frame queue, go into the
 * session video, and every second one is posted to the analysis queue for the head-pose
 * classifier. handle() turns each verdict into progress through a randomly drawn turn sequence, an
 * error alert, or the final capture. Label, guide and alert changes are then posted to the main
 * thread. The sequence, the straight-face photo and the random source are only changed on the
 * analysis queue, while the recorder pointer is shared under recorderMutex_. Completion runs in a
 * fixed order: success colour animation, then the video is finished, then the photo goes to the
 * callback.
 */
#include "kyrel/steps/pose/PoseEstimationCaptureView.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "kyrel/base/Log.h"
#include "kyrel/capture/CaptureScreen.h"
#include "kyrel/capture/RecordVideo.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/config/ConfigReaders.h"
#include "kyrel/platform/device/Haptics.h"
#include "kyrel/platform/device/NotificationCenter.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/ui/AlertController.h"
#include "kyrel/steps/pose/FaceLandmarks.h"
#include "kyrel/steps/selfie/Selfie.h"

namespace kyrel {

using namespace platform;

namespace {

// Size of the detection target rectangle, centred on the screen; on a 390×844 screen at origin 0
// it spans x 45…345 and y 222…622.
constexpr double kTargetWidth = 300;
constexpr double kTargetHeight = 400;
// Used when the settings give no usable pose count.
constexpr int kDefaultPoseCount = 2;

// Errors that raise the alert.
constexpr poseState kCheckErrors[] = {poseState::faceTooBig, poseState::faceTooSmall, poseState::wrongPose,
                                      poseState::notInArea};

// Per head position: the message that asks for it and its guide images.
struct Guide {
    // One entry per position; guideOf() searches this table linearly.
    facePosition position;
    poseState turn;
    mainGuideImages main;
    // No arrow for the straight position, so updateUI() never shows the secondary guide while
    // asking for a straight look.
    std::optional<secondaryGuideImages> arrow;
};
constexpr Guide kGuides[] = {
    {facePosition::faceStraight, poseState::lookStraight, mainGuideImages::mainGuideStraight, std::nullopt},
    {facePosition::faceUp, poseState::turnUp, mainGuideImages::mainGuideUp, secondaryGuideImages::secondaryGuideUp},
    {facePosition::faceDown, poseState::turnDown, mainGuideImages::mainGuideDown,
     secondaryGuideImages::secondaryGuideDown},
    {facePosition::faceLeft, poseState::turnLeft, mainGuideImages::mainGuideLeft,
     secondaryGuideImages::secondaryGuideLeft},
    {facePosition::faceRight, poseState::turnRight, mainGuideImages::mainGuideRight,
     secondaryGuideImages::secondaryGuideRight},
};

// Returns the entry for `position`, or the straight entry when the table has none for it.
const Guide& guideOf(facePosition position) {
    for (const auto& g : kGuides)
        if (g.position == position) return g;
    return kGuides[0];
}

// The weak pointer must come from weak_from_this() of a PoseEstimationCaptureView, since the cast
// is unchecked; null once the screen is gone.
std::shared_ptr<PoseEstimationCaptureView> lockView(const std::weak_ptr<View>& weak) {
    return std::static_pointer_cast<PoseEstimationCaptureView>(weak.lock());
}

}  // namespace

PoseRandom systemPoseRandom() {
    // Held by shared_ptr so every copy of the returned function draws from the same device.
    auto device = std::make_shared<std::random_device>();
    return [device](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(*device); };
}

PoseRandom seededPoseRandom(std::uint64_t seed) {
    // Copies of the returned function share one engine, so a given seed gives one reproducible
    // stream of draws however the function is passed around. `bound` must be at least 1, because
    // the range is 0…bound-1.
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(*engine); };
}

std::vector<facePosition> drawPoses(int count, const PoseRandom& random) {
    std::vector<facePosition> poses;
    const auto& all = kFacePositionAllCases;
    // One draw is made even when `count` is 0 or negative; those counts give an empty vector.
    facePosition drawn = all[random(all.size())];
    for (int i = 1; i <= count; ++i) {
        // From the second turn on, `drawn` still equals the previous pose, so every later turn is
        // redrawn among the others. With four positions and count 3 this could give up, left, up
        // but never up, up.
        if (i >= 2 && drawn == poses.back()) {
            std::vector<facePosition> others;
            for (auto p : all)
                if (p != poses.back()) others.push_back(p);
            drawn = others[random(others.size())];
        }
        poses.push_back(drawn);
    }
    return poses;
}

int poseCountSetting(const PoseSettings& given) {
    // Only the map handed in is read, not the screen's merged defaults.
    auto it = given.find(poseConfigState::poseCount);
    if (it == given.end()) return kDefaultPoseCount;
    int value = 0;
    const std::string& text = it->second;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text and skips no spaces, so "3" gives 3, while " 3",
    // "3x", "0", "-1" and an out-of-range number all give 2.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 1) return kDefaultPoseCount;
    return value;
}

PoseEstimationCaptureView::PoseEstimationCaptureView(const Rect& frame,
                                                     std::shared_ptr<FaceLandmarkDetecting> detector,
                                                     PoseRandom random)
    : BaseCameraView(frame),
      faceDetectionQueue_(std::make_shared<DispatchQueue>("faceDetectionQueue")),
      analysis_(NewestFrameQueue::make(faceDetectionQueue_)),
      facedetector_(std::make_shared<FaceLandmarks>(std::move(detector))),
      random_(random ? std::move(random) : systemPoseRandom()) {
    // Set before the camera starts, so the session opens the front camera.
    cameraFacing = CaptureDevicePosition::front;
    // The bundle's guide images; a missing one stays out of the maps and is reported when it
    // would be shown.
    mainGuideImages_ = bundleMainGuideImages();
    // Loaded before bind(), so the owner's images merged there replace the bundle's entries.
    secondaryGuideImages_ = bundleSecondaryGuideImages();
}

PoseEstimationCaptureView::~PoseEstimationCaptureView() {
    // Set first so work still queued or in flight sees the screen as stopped and shows or reports
    // nothing.
    stopped_ = true;
    if (resignObserver_) NotificationCenter::defaultCenter().removeObserver(*resignObserver_);
    stopCamera();
    analysis_->close();
    // `closing` is true, so a frame arriving now cannot start another recorder.
    stopRecording(true, nullptr);
    logLine("Remove from memory: Selfie view reclaiming");
}

void PoseEstimationCaptureView::setOnFailedAttemptCallback(std::function<void(int)> callback) {
    onFailedAttemptCallback_ = std::move(callback);
}

bool PoseEstimationCaptureView::bind(int currentAttempt, bool videoRecording,
                                     std::optional<std::filesystem::path> fileURL, const PoseSettings& screenConfig,
                                     const PoseMessages& infoMessages,
                                     const std::map<mainGuideImages, Image>& mainGuideImages,
                                     const std::map<secondaryGuideImages, Image>& secondaryGuideImages,
                                     std::function<void(const Image&, bool)> callback) {
    // Assigned before set-up, so the camera never runs without the callback and messages in place.
    completion_ = std::move(callback);
    currentAttempt_ = currentAttempt;
    // Messages are replaced as a whole; settings and images below are merged key by key, given
    // values winning.
    infoMessages_ = infoMessages;
    for (const auto& [key, value] : screenConfig) screenConfig_[key] = value;
    for (const auto& [key, value] : mainGuideImages) mainGuideImages_[key] = value;
    for (const auto& [key, value] : secondaryGuideImages) secondaryGuideImages_[key] = value;
    // Read from the map as given; a sequence needs at least one turn.
    poseCount_ = poseCountSetting(screenConfig);
    videoRecording_ = videoRecording;
    fileUrl_ = std::move(fileURL);
    return initialSetUp();
}

std::string PoseEstimationCaptureView::message(poseState state) const {
    // A state with no message shows its rawValue instead of an empty label.
    return messageOr(infoMessages_, state, rawValue(state));
}

std::string PoseEstimationCaptureView::lookStraightText() const {
    return message(poseState::lookStraight);
}

Color PoseEstimationCaptureView::color(poseConfigState key, double alpha) const {
    return settingColor(screenConfig_, key, alpha);
}

bool PoseEstimationCaptureView::initialSetUp() {
    LayoutBinding binding;
    binding.outlet("bottomOuterView", bottomOuterView);
    binding.outlet("kyrelLogo", kyrelLogo);
    binding.outlet("secondaryGuideView", secondaryGuideView);
    binding.outlet("descriptionLabel", descriptionLabel);
    // On failure the screen has no root, no observer and no camera; loadScreenLayout reports the
    // error under errorType.
    root_ = loadScreenLayout(*this, "PoseEstimationCaptureView", binding, errorType);
    if (!root_) return false;
    view = root_;
    cameraUIView = root_;
    // shared_from_this() requires the screen to be owned by a shared_ptr before bind() runs.
    videoOutputBufferDelegate = std::static_pointer_cast<PoseEstimationCaptureView>(shared_from_this());

    const Color fontColor = color(poseConfigState::appFontColor);
    auto config = AppConfigStore::shared().appConfiguration();
    if (auto logo = kyrelLogo.lock()) {
        logo->setHidden(configread::hideLogo(config.get()));
        logo->setTintColor(fontColor);
    }
    if (auto label = descriptionLabel.lock()) {
        label->setTextColor(fontColor);
        label->setText(messageOr(infoMessages_, poseState::holdPhoneVertically, ""));
    }
    // The observer holds only a weak pointer, so it never keeps the screen alive; the destructor
    // removes it.
    std::weak_ptr<View> weakSelf = weak_from_this();
    resignObserver_ = NotificationCenter::defaultCenter().addObserver(
        NotificationCenter::kWillResignActive, weakSelf, [weakSelf](const Notification&) {
            if (auto self = lockView(weakSelf)) self->appMovedToBackground();
        });
    // Reset before the camera starts, so the first frame counts as 1 and is not analysed; frames
    // 2, 4, 6 … are.
    frameCount_ = 0;
    checkCameraPermissionAndStartCamera();
    return true;
}

void PoseEstimationCaptureView::cameraUnavailable(CameraUnavailableReason reason) {
    if (reason == CameraUnavailableReason::accessDenied || reason == CameraUnavailableReason::accessRefused)
        logLine("permission denied try again access denied");
    // The owner may report it its own way (bio login); else the screen tells the host itself.
    if (cameraUnavailableHandler) {
        cameraUnavailableHandler(reason);
    } else {
        reportCameraUnavailable(reason);
    }
}

void PoseEstimationCaptureView::beginSession() {
    // Everything the frame queue reads exists before the session starts.
    const Rect screen = root_ ? root_->bounds() : bounds();
    ovalView = std::make_shared<OvalOverlayView>(color(poseConfigState::appBackgroundColor, 0.6),
                                                 color(poseConfigState::ovalBorderColor), 0, screen);
    // The rectangle the classifier checks the face against, passed with each analysed frame.
    target_ = Rect(screen.origin.x + screen.size.width / 2 - kTargetWidth / 2,
                   screen.origin.y + screen.size.height / 2 - kTargetHeight / 2, kTargetWidth, kTargetHeight);
    layerSize_ = root_ ? root_->frame().size : screen.size;
    BaseCameraView::beginSession();
    if (root_) {
        root_->addSubview(ovalView);
        root_->bringSubviewToFront(*ovalView);
        if (auto bottom = bottomOuterView.lock()) root_->bringSubviewToFront(*bottom);
        if (auto label = descriptionLabel.lock()) root_->bringSubviewToFront(*label);
    }
    // showGuideImages_ is always true here, so the main guide shows from the start.
    mainPoseGuideView->setHidden(!showGuideImages_);
    mainPoseGuideView->setTintColor(Color::white());
    mainPoseGuideView->setContentMode(ContentMode::scaleAspectFit);
    ovalView->addSubview(mainPoseGuideView);
    ovalView->bringSubviewToFront(*mainPoseGuideView);
    // 0.8 × 300 by 0.7 × 400, centred on the oval.
    const Rect oval = ovalView->ovalRect();
    mainPoseGuideView->setFrame(Rect(oval.origin.x + oval.size.width / 2 - 120,
                                     oval.origin.y + oval.size.height / 2 - 140, 240, 280));

    const int count = poseCount_;
    std::weak_ptr<View> weakSelf = weak_from_this();
    // Drawn on the analysis queue, which alone writes poses_; until this runs poses_ holds only
    // the straight position.
    faceDetectionQueue_->async([weakSelf, count] {
        auto self = lockView(weakSelf);
        if (!self) return;
        self->poses_ = drawPoses(count, self->random_);
        self->facedetector_->prepareVRequest(self->poses_);
    });
}

// Called on the frame queue only, so there is never more than one recorder being created at a
// time.
void PoseEstimationCaptureView::record(const SampleBuffer& sample) {
    std::shared_ptr<RecordVideo> recorder;
    {
        std::lock_guard lock(recorderMutex_);
        if (recordingClosed_) return;
        recorder = videoRecordFile_;
    }
    // An active recorder takes the sample as the next frame of the current file.
    if (recorder && recorder->isRecording()) {
        recorder->startRecording(sample);
        return;
    }
    logLine("startRecording called");
    // Without a location nothing is recorded; each later frame tries again and logs again.
    if (!fileUrl_) {
        logLine("fileurl is nil");
        return;
    }
    // Made outside the lock: it waits for the previous recording of this file to be finished.
    auto fresh = std::make_shared<RecordVideo>(*fileUrl_, false);
    fresh->startSession(sample);
    std::lock_guard lock(recorderMutex_);
    if (recordingClosed_) return;  // torn down or completed meanwhile: the new one is abandoned
    // A stopped recorder left in place is replaced here, so recording after an error or a
    // background stop restarts the file with this frame.
    videoRecordFile_ = std::move(fresh);
}

// The stop runs outside the lock, so a slow stop never holds up the frame queue's check. Returns
// the recorder, which may be null or already stopped.
std::shared_ptr<RecordVideo> PoseEstimationCaptureView::stopRecording(bool closing, const char* why) {
    std::shared_ptr<RecordVideo> recorder;
    {
        std::lock_guard lock(recorderMutex_);
        if (closing) recordingClosed_ = true;
        recorder = videoRecordFile_;
    }
    if (recorder && recorder->isRecording()) {
        if (why) logLine(why);
        recorder->stopRecording();
    }
    return recorder;
}

bool PoseEstimationCaptureView::isRecording() const {
    std::lock_guard lock(recorderMutex_);
    return videoRecordFile_ && videoRecordFile_->isRecording();
}

std::vector<facePosition> PoseEstimationCaptureView::poses() const {
    std::vector<facePosition> out;
    // Read on the queue that owns poses_; calling this from that queue would wait on itself.
    faceDetectionQueue_->sync([&] { out = poses_; });
    return out;
}

void PoseEstimationCaptureView::captureOutput(CaptureVideoDataOutput&, const SampleBuffer& sample) {
    // Once the photo is claimed or the screen is stopped, frames no longer reach the video or the
    // classifier.
    if (photoToken_.load() || stopped_.load()) return;
    // Every frame goes into the video; every second one is analysed.
    if (videoRecording_) record(sample);
    if (++frameCount_ % 2 == 1) return;
    std::weak_ptr<View> weakSelf = weak_from_this();
    // Target and layer size are copied now; the analysis queue keeps at most one waiting frame, so
    // a newer frame replaces an older one that has not started.
    analysis_->post([weakSelf, sample, target = target_, layerSize = layerSize_] {
        auto self = lockView(weakSelf);
        if (!self || self->stopped_.load()) return;
        self->facedetector_->detectFace(sample, target, layerSize, [&](const auto& verdict, const auto& error) {
            self->handle(sample, verdict, error);
        });
    });
}

// Runs on the analysis queue for each verdict. Other states, and errors while halted, fall through
// with the straight-look text and guide.
void PoseEstimationCaptureView::handle(const SampleBuffer& sample, const std::optional<poseResult>& verdict,
                                       const std::optional<KyrelError>& error) {
    // Verdicts of frames queued before the last turn was made change nothing any more.
    if (stopped_.load() || photoToken_.load()) return;
    if (error || !verdict) {
        logLine("pose estimation: " + error.value_or(KyrelError()).error_message.value_or(""));
        return;
    }
    std::string text = lookStraightText();
    facePosition guide = facePosition::faceStraight;
    const poseState state = verdict->infoState;
    const bool isError = std::find(std::begin(kCheckErrors), std::end(kCheckErrors), state) != std::end(kCheckErrors);
    if (verdict->isDone) {
        if (!sample.imageBuffer || !sample.imageBuffer->valid()) {
            logLine("unable to get image from sample buffer");
            return;
        }
        // Each finished turn advances the index. With two turns, the first brings it to 1 and the
        // next straight look asks for poses_[1]; the second brings it to 2, which equals the size
        // and completes if a straight photo exists.
        const int done = ++currentPose_;
        // Frames analysed before the completion shows may pass the rule too: only one reports.
        if (straightFaceImage_ && done == static_cast<int>(poses_.size()) && !photoToken_.exchange(true)) {
            std::weak_ptr<View> weakSelf = weak_from_this();
            MainQueue::shared().async([weakSelf, image = *straightFaceImage_] {
                if (auto self = lockView(weakSelf)) self->completeCapture(image);
            });
            // The finished screen keeps saying so: this verdict's update, which follows the
            // completion on the main queue, shows the completed text under the straight guide.
            text = messageOr(infoMessages_, poseState::completed, "");
        }
        // Every finished turn gives a success haptic, the last one included.
        lastPose_ = state;
        NotificationFeedbackGenerator().notificationOccurred(NotificationFeedbackType::success);
    } else if (state == poseState::lookStraight) {
        // Only the first straight look of a sequence is kept; restartSequence() clears it.
        if (!straightFaceImage_) straightFaceImage_ = verdict->image;
        // While the alert is up the halt stays; restartSequence(true) clears alertBoxShowed_, so
        // the next straight look after the button resumes updates.
        if (!alertBoxShowed_.load()) haltedByError_ = false;
        const int index = currentPose_.load();
        // After the last turn the index is past the end, and the guide stays straight.
        if (index >= 0 && index < static_cast<int>(poses_.size())) guide = poses_[index];
        text = message(guideOf(guide).turn);
    } else if (isError && !haltedByError_.load()) {
        haltedByError_ = true;
        alertBoxShowed_ = true;
        // The video restarts with the next frame: it holds the time since the last error.
        stopRecording(false, "490 stopRecording called");
        text = message(state);
        std::weak_ptr<View> weakSelf = weak_from_this();
        MainQueue::shared().async([weakSelf] {
            if (auto self = lockView(weakSelf)) self->showAlertDialog();
        });
    }
    // Posted even when halted; updateUI() then only clears the arrow.
    updateUI(std::move(text), guide);
}

void PoseEstimationCaptureView::updateUI(std::string text, facePosition guidePosition) {
    std::weak_ptr<View> weakSelf = weak_from_this();
    // Runs on the main thread; `text` and the position were fixed on the analysis queue.
    MainQueue::shared().async([weakSelf, text = std::move(text), guidePosition] {
        auto self = lockView(weakSelf);
        if (!self || self->stopped_.load()) return;
        const Guide& guide = guideOf(guidePosition);
        auto visibility = self->screenConfig_.find(poseConfigState::secondaryGuideVisibility);
        // The arrow shows only when the setting is exactly "true"; absent or any other text hides
        // it.
        const bool arrowVisible = visibility != self->screenConfig_.end() && visibility->second == "true";
        auto arrowView = self->secondaryGuideView.lock();
        // The arrow is cleared on every update, halted or not, before the halt check.
        if (arrowView) arrowView->setImage(std::nullopt);
        if (self->haltedByError_.load()) return;
        const Color fontColor = self->color(poseConfigState::appFontColor);
        if (arrowVisible && arrowView && guide.arrow) {
            auto it = self->secondaryGuideImages_.find(*guide.arrow);
            if (it != self->secondaryGuideImages_.end()) {
                arrowView->setImage(it->second);
            } else {
                logLine(LogLineLevel::warning, "pose guide image missing: " + std::string(imageName(*guide.arrow)));
            }
            arrowView->setTintColor(fontColor);
            if (self->root_) self->root_->bringSubviewToFront(*arrowView);
        }
        self->mainPoseGuideView->setHidden(!self->showGuideImages_);
        // Cleared first so a missing image leaves no earlier guide on screen.
        self->mainPoseGuideView->setImage(std::nullopt);
        auto it = self->mainGuideImages_.find(guide.main);
        if (it != self->mainGuideImages_.end()) {
            self->mainPoseGuideView->setImage(it->second);
        } else {
            logLine(LogLineLevel::warning, "pose guide image missing: " + std::string(imageName(guide.main)));
        }
        if (auto label = self->descriptionLabel.lock()) {
            label->setText(text);
            label->setTextColor(fontColor);
        }
    });
}

// Main thread; photoToken_ was already set, so no more frames are recorded or analysed.
void PoseEstimationCaptureView::completeCapture(const Image& image) {
    if (stopped_.load()) return;
    if (auto label = descriptionLabel.lock()) {
        label->setText(messageOr(infoMessages_, poseState::completed, ""));
    }
    std::weak_ptr<View> weakSelf = weak_from_this();
    auto deliver = [weakSelf, image] {
        auto self = lockView(weakSelf);
        // The `false` tells the owner the image is not cropped; a removed screen delivers nothing.
        if (self && !self->stopped_.load() && self->completion_) self->completion_(image, false);
    };
    auto finish = [weakSelf, deliver] {
        auto self = lockView(weakSelf);
        if (!self || self->stopped_.load()) return;
        // The photo is handed on only once the session video is complete at its location.
        std::shared_ptr<RecordVideo> recorder;
        {
            std::lock_guard lock(self->recorderMutex_);
            // Closed under the lock, so record() abandons any recorder it is creating and no new
            // file starts.
            self->recordingClosed_ = true;
            recorder = self->videoRecordFile_;
        }
        // Without a recorder the photo is delivered at once, without waiting for a video.
        if (!recorder) return deliver();
        logLine("stopRecording called");
        // The photo follows the stop's completion, on the main queue, whether or not the file was
        // finished.
        recorder->stopRecording([deliver](bool completed) {
            if (!completed) logLine(LogLineLevel::warning, "session video could not be finished; the photo is reported without it");
            MainQueue::shared().async(deliver);
        });
    };
    if (!ovalView) return finish();
    // finish runs when the oval's success colour change ends; without an oval it runs at once.
    ovalView->changeColor(color(poseConfigState::ovalBorderSuccessColor), finish);
}

void PoseEstimationCaptureView::showAlertDialog() {
    if (stopped_.load()) return;
    // Label and guides are hidden while the alert is up; resetError() shows them again.
    if (auto label = descriptionLabel.lock()) label->setHidden(true);
    if (auto arrow = secondaryGuideView.lock()) arrow->setHidden(true);
    mainPoseGuideView->setHidden(true);
    auto alert = AlertController::make(message(poseState::errorTitle), std::string());
    alert->setMessage(message(poseState::errorMessage));
    std::weak_ptr<View> weakSelf = weak_from_this();
    // The button only works while the screen exists; it restarts the sequence through
    // resetError().
    alert->addAction({message(poseState::tryAgain), AlertActionStyle::defaultStyle, [weakSelf](const AlertAction&) {
                          if (auto self = lockView(weakSelf)) self->resetError();
                      }});
    alert->present(*this);
    NotificationFeedbackGenerator().notificationOccurred(NotificationFeedbackType::error);
}

void PoseEstimationCaptureView::restartSequence(bool afterAlert) {
    std::weak_ptr<View> weakSelf = weak_from_this();
    faceDetectionQueue_->async([weakSelf, afterAlert] {
        auto self = lockView(weakSelf);
        if (!self) return;
        // The alert path keeps the halt and clears alertBoxShowed_, so the next straight look
        // resumes; the background path leaves both flags as they are.
        if (afterAlert) {
            // Halted until the next straight look.
            self->haltedByError_ = true;
            self->alertBoxShowed_ = false;
        }
        // Posted to the analysis queue, so no verdict sees a half-reset sequence. photoToken_ is
        // left alone, so a screen that already claimed its photo stays finished.
        self->currentPose_ = 0;
        self->poses_ = drawPoses(self->poseCount_, self->random_);
        // The photo and the straight checkpoint belong to the abandoned sequence.
        self->straightFaceImage_.reset();
        // Resets the classifier's progress to the new turns, matching the cleared photo and index.
        self->facedetector_->restart(self->poses_);
    });
}

void PoseEstimationCaptureView::resetError() {
    restartSequence(true);
    // Shown at once, but updateUI() keeps them unchanged until a straight look lifts the halt.
    if (auto label = descriptionLabel.lock()) label->setHidden(false);
    if (auto arrow = secondaryGuideView.lock()) arrow->setHidden(false);
    mainPoseGuideView->setHidden(!showGuideImages_);
}

void PoseEstimationCaptureView::appMovedToBackground() {
    // Without an active recording, which is always the case when recording is off, leaving the
    // foreground changes nothing.
    if (!isRecording()) return;
    // Not closing, so the next frame starts a new file and the user begins again from a straight
    // look.
    stopRecording(false, nullptr);
    restartSequence(false);
}

void PoseEstimationCaptureView::removeFromSuperview() {
    // Set before the camera and analysis stop, so callbacks already queued on the main thread do
    // nothing.
    stopped_ = true;
    BaseCameraView::removeFromSuperview();
    analysis_->close();
    // The session so far stays a whole file.
    stopRecording(true, "stopRecording called");
    logLine("Remove from superview:  Selfie view Removed from superview");
}

}  // namespace kyrel
