#pragma once
// The frame the three face steps share (manual selfie, automatic selfie, pose estimation): the
// document type, the lookup of the selfie document version, the photo store, the attempt
// counter and the upload of the one stored photo through the step's own service.
//
// Threads: start() runs on the main thread; the photo arrives on whichever thread the screen
// delivers it (storePhoto() and the host's completion run there); upload() hands the request
// over on the caller's thread and completes on the service's thread. The fields are guarded,
// so the threads may overlap.
//
// Errors: start() throws Errors::typeNotSetted without a type. Upload failures reach the
// upload completion (false) first and then, when the host set a delegate, onError with
// "selfie_error". The store keeps a photo until the server accepted it: a refused upload or a
// failed request leaves it for the retry, and an accepted upload removes exactly the pages it
// sent (a photo captured again meanwhile stays); the same holds for the session video. An
// upload whose session video is still being written sends nothing and reports 10413.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel {

/// The same picture marked as mirrored left to right (its pixels unchanged).
platform::Image horizontallyFlippedOrientation(const platform::Image& image);

class FaceStep {
  public:
    using UploadCompletion = std::function<void(std::optional<bool>)>;

    FaceStep(const FaceStep&) = delete;
    FaceStep& operator=(const FaceStep&) = delete;

    /// Replaces the document type sent with the upload.
    void setType(std::string type);
    std::optional<std::string> type() const;
    int currentAttempt() const;
    std::string docID() const;
    bool isCropped() const;
    /// The stored photos (Base64 JPEG text by page key).
    DocImage& imgSession() { return imgSession_; }
    /// The step's own service; tests replace its implementation.
    KyrelService& service() { return *service_; }

    /// Sends the photo stored under page 0 (exactly one photo required). The completion runs
    /// once: before this returns when nothing can be sent, else on the service's thread.
    void upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion);

  protected:
    FaceStep();
    virtual ~FaceStep() = default;

    /// The start's lookup: throws Errors::typeNotSetted without a type; the "XXX_SE_0" version
    /// of the loaded configuration (recording its document's id), or none.
    std::optional<DocumentVersion> findSelfieVersion();
    /// Stores the mirror image of the delivered photo under `stepId`. False when it could not
    /// be encoded (nothing stored).
    bool storePhoto(const platform::Image& delivered, int stepId);
    /// Manual captures make every later upload of this step say "cropped".
    void noteCapture(bool manual);
    /// The session videos of an upload ("videos"): the files, and whether one of them is still
    /// being written (the upload then sends nothing).
    struct VideoFiles {
        std::optional<std::vector<std::string>> files;
        bool unfinished = false;
    };
    /// Files the pose step adds to the upload; none by default. Called on the caller's thread
    /// of upload(), which waits (bounded) for the files to be complete. Once the server
    /// accepted the upload, the files it sent are removed.
    virtual VideoFiles videoFiles() { return {}; }
    /// Written before the image-count test (the automatic selfie notes the stored count).
    virtual void willCountPhotos(std::size_t /*stored*/) {}

  private:
    static constexpr std::size_t reqPhotoNumber = 1;

    mutable std::mutex mutex_;
    int currentAttempt_ = 0;
    std::string docID_;
    std::optional<std::string> type_ = std::string("XXX_SE_0");
    bool isCropped_ = false;
    DocImage imgSession_;
    std::shared_ptr<KyrelService> service_ = makeStepService();
};

}  // namespace kyrel
