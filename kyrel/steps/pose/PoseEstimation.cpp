/*
 * Holds the pose-estimation step's settings in one process-wide instance, with every field guarded
 * by settingsMutex_. Each setter merges or replaces values under the lock and returns the
 * instance, so calls can be chained. start() clears the previous session video, then copies every
 * setting under the lock. It binds a new capture screen with those copies after the lock is
 * released. The screen's page callback records the capture, stores the photo and calls the
 * caller's completion. videoFiles() waits for the recorder to finish the session video and lists
 * the file for upload.
 */
#include "kyrel/steps/pose/PoseEstimation.h"

#include <system_error>
#include <variant>

#include "kyrel/base/Log.h"
#include "kyrel/capture/RecordVideo.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/net/MultipartFormData.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/ui/Screen.h"

namespace kyrel {

PoseEstimation& PoseEstimation::sharedInstance() {
    // The instance is allocated once and never deleted, so the returned reference stays valid
    // through program exit. The page callback in start() relies on that when it captures `this`.
    static PoseEstimation* step = new PoseEstimation;
    return *step;
}

PoseEstimation& Kyrel::poseEstimation() {
    return PoseEstimation::sharedInstance();
}

// Guide images start from the bundle's defaults; the setters below overwrite them key by key.
PoseEstimation::PoseEstimation()
    : mainGuideImages_(bundleMainGuideImages()), secondaryGuideImages_(bundleSecondaryGuideImages()) {}

PoseEstimation& PoseEstimation::setManualCropTimeout(int timeout) {
    std::lock_guard lock(settingsMutex_);
    timeout_ = timeout;
    return *this;
}

PoseEstimation& PoseEstimation::setVideoRecording(bool enabled) {
    std::lock_guard lock(settingsMutex_);
    videoRecording_ = enabled;
    return *this;
}

PoseEstimation& PoseEstimation::setInfoMessages(const PoseMessages& infoMessages) {
    std::lock_guard lock(settingsMutex_);
    // Merging keeps every key not given here, so passing an empty map changes nothing.
    for (const auto& [key, value] : infoMessages) infoMessages_[key] = value;
    return *this;
}

PoseEstimation& PoseEstimation::setInfoMessage(poseState key, std::string value) {
    std::lock_guard lock(settingsMutex_);
    infoMessages_[key] = std::move(value);
    return *this;
}

PoseEstimation& PoseEstimation::setScreenConfig(const PoseSettings& screenConfig) {
    std::lock_guard lock(settingsMutex_);
    for (const auto& [key, value] : screenConfig) screenConfig_[key] = value;
    return *this;
}

PoseEstimation& PoseEstimation::setMainGuideImages(const MainGuides& guideImages) {
    std::lock_guard lock(settingsMutex_);
    for (const auto& [key, value] : guideImages) mainGuideImages_[key] = value;
    return *this;
}

PoseEstimation& PoseEstimation::setMainGuideImage(mainGuideImages key, platform::Image value) {
    std::lock_guard lock(settingsMutex_);
    mainGuideImages_[key] = std::move(value);
    return *this;
}

PoseEstimation& PoseEstimation::setSecondaryGuideImages(const SecondaryGuides& guideImages) {
    std::lock_guard lock(settingsMutex_);
    for (const auto& [key, value] : guideImages) secondaryGuideImages_[key] = value;
    return *this;
}

PoseEstimation& PoseEstimation::setSecondaryGuideImage(secondaryGuideImages key, platform::Image value) {
    std::lock_guard lock(settingsMutex_);
    secondaryGuideImages_[key] = std::move(value);
    return *this;
}

PoseEstimation& PoseEstimation::setOnFailedAttemptCallback(std::function<void(int)> callback) {
    std::lock_guard lock(settingsMutex_);
    onFailedAttemptCallback_ = std::move(callback);
    return *this;
}

PoseEstimation& PoseEstimation::setScreenBackendsForTesting(std::shared_ptr<platform::FaceLandmarkDetecting> detector,
                                                            PoseRandom random) {
    std::lock_guard lock(settingsMutex_);
    // Every screen created by start() after this call receives this detector and random source.
    detector_ = std::move(detector);
    random_ = std::move(random);
    return *this;
}

// Getters return copies, so callers never hold the lock or see a later change.
PoseMessages PoseEstimation::infoMessages() const {
    std::lock_guard lock(settingsMutex_);
    return infoMessages_;
}

PoseSettings PoseEstimation::screenConfig() const {
    std::lock_guard lock(settingsMutex_);
    return screenConfig_;
}

PoseEstimation::MainGuides PoseEstimation::mainGuides() const {
    std::lock_guard lock(settingsMutex_);
    return mainGuideImages_;
}

PoseEstimation::SecondaryGuides PoseEstimation::secondaryGuides() const {
    std::lock_guard lock(settingsMutex_);
    return secondaryGuideImages_;
}

bool PoseEstimation::videoRecording() const {
    std::lock_guard lock(settingsMutex_);
    return videoRecording_;
}

int PoseEstimation::timeout() const {
    std::lock_guard lock(settingsMutex_);
    return timeout_;
}

std::optional<std::filesystem::path> PoseEstimation::fileUrl() const {
    std::lock_guard lock(settingsMutex_);
    return fileUrl_;
}

std::optional<std::filesystem::path> PoseEstimation::videoLocation() {
    auto folder = platform::CachesDirectory::ensure();
    // A caches folder that cannot be created yields no path, and the failure is logged.
    if (auto* error = std::get_if<std::string>(&folder)) {
        logLine("pose estimation: no caches folder for the session video: " + *error);
        return std::nullopt;
    }
    return std::get<std::filesystem::path>(folder) / fileName;
}

std::shared_ptr<PoseEstimationCaptureView> PoseEstimation::start(int stepId, Completion completion) {
    // Without a selfie version, start() returns null before touching any file or setting.
    if (!findSelfieVersion()) return nullptr;

    // The previous session's video goes; a recorder still finishing it is waited for, so it
    // cannot reappear after the removal.
    auto file = videoLocation();
    if (file) {
        // The wait is bounded by kPendingWait. A timeout is only logged, and removal is still
        // attempted.
        if (!RecordVideo::waitForPendingWrites(*file, RecordVideo::kPendingWait))
            logLine("pose estimation: the previous session video is still being written");
        std::error_code error;
        // remove() returns false both when no file exists and on failure; the error code tells the
        // two cases apart.
        if (!std::filesystem::remove(*file, error))
            logLine(error ? "pose estimation: the previous session video could not be removed: " + error.message()
                          : "pose estimation: there was no previous session video to remove");
    }

    // A unique_lock is used so it can be released before bind. The screen is bound with copies, so
    // settings changed during or after bind do not affect this screen.
    std::unique_lock lock(settingsMutex_);
    // fileUrl_ is updated even when no location is available, and even if bind later fails.
    fileUrl_ = file;
    auto screen = std::make_shared<PoseEstimationCaptureView>(platform::Screen::main().bounds(), detector_, random_);
    if (onFailedAttemptCallback_) screen->setOnFailedAttemptCallback(onFailedAttemptCallback_);
    const bool recording = videoRecording_;
    const PoseSettings settings = screenConfig_;
    const PoseMessages messages = infoMessages_;
    const MainGuides mainGuides = mainGuideImages_;
    const SecondaryGuides secondaryGuides = secondaryGuideImages_;
    lock.unlock();

    const bool bound = screen->bind(
        currentAttempt(), recording, file, settings, messages, mainGuides, secondaryGuides,
        [this, stepId, completion = std::move(completion)](const platform::Image& image, bool cropped) {
            noteCapture(cropped);
            if (!storePhoto(image, stepId)) logLine(LogLineLevel::warning, "pose estimation: the photo could not be encoded");
            if (completion) completion(image);
        });
    return bound ? screen : nullptr;
}

FaceStep::VideoFiles PoseEstimation::videoFiles() {
    VideoFiles videos;
    // files is engaged before any early return, so "no video" always appears as an empty list
    // rather than as none.
    videos.files.emplace();
    auto folder = platform::CachesDirectory::location();
    if (!folder) return videos;
    // The session video is the SDK's own file: the upload may read it from the caches folder.
    MultipartFormData::addOwnedFileFolder(folder->string());
    const auto file = *folder / fileName;
    std::chrono::milliseconds wait;
    {
        std::lock_guard lock(settingsMutex_);
        // The wait is read under the lock, and the lock is released before waiting, so setters are
        // not blocked during the wait.
        wait = videoWait_;
    }
    if (!RecordVideo::waitForPendingWrites(file, wait)) {
        logLine("pose estimation: the session video is still being written; the upload is not sent");
        // An unfinished write leaves the list empty and sets the flag.
        videos.unfinished = true;
        return videos;
    }
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) videos.files->push_back("file://" + file.string());
    return videos;
}

PoseEstimation& PoseEstimation::setVideoWaitForTesting(std::chrono::milliseconds wait) {
    std::lock_guard lock(settingsMutex_);
    videoWait_ = wait;
    return *this;
}

}  // namespace kyrel
