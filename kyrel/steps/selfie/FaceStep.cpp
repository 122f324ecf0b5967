/*
 * Carries a selfie-type face step's state: the upload type, the attempt counter, the selfie
 * document id and a latched manual-crop flag, all guarded by one mutex. storePhoto re-orients a
 * delivered picture and saves it in the image session. upload then builds one document request
 * from the stored photos, device and customer data and the session videos. It removes from the
 * store only what an accepted upload carried. findSelfieVersion needs setType called first.
 */
#include "kyrel/steps/selfie/FaceStep.h"

#include "kyrel/base/Log.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/core/SessionVideos.h"
#include "kyrel/core/UploadRecords.h"
#include "kyrel/model/DocUploadRequestModel.h"
#include "kyrel/model/Errors.h"

namespace kyrel {

using platform::ImageOrientation;

// Swaps only the orientation tag between each plain value and its mirrored partner. Left pairs
// with rightMirrored because mirroring a sideways image also swaps its turn. Tags not in the table
// are returned unchanged.
platform::Image horizontallyFlippedOrientation(const platform::Image& image) {
    // The orientation the same pixels take when shown mirrored left to right.
    static constexpr std::pair<ImageOrientation, ImageOrientation> kFlips[] = {
        {ImageOrientation::up, ImageOrientation::upMirrored},
        {ImageOrientation::down, ImageOrientation::downMirrored},
        {ImageOrientation::left, ImageOrientation::rightMirrored},
        {ImageOrientation::right, ImageOrientation::leftMirrored},
    };
    // Checks both sides of each pair, so flipping twice gives back the original tag.
    for (const auto& [plain, mirrored] : kFlips) {
        if (image.orientation() == plain) return image.withOrientation(mirrored);
        if (image.orientation() == mirrored) return image.withOrientation(plain);
    }
    return image;
}

FaceStep::FaceStep() = default;

// All fields are read and written under mutex_; each accessor takes a copy under the lock.
void FaceStep::setType(std::string type) {
    std::lock_guard lock(mutex_);
    type_ = std::move(type);
}

std::optional<std::string> FaceStep::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

int FaceStep::currentAttempt() const {
    std::lock_guard lock(mutex_);
    return currentAttempt_;
}

std::string FaceStep::docID() const {
    std::lock_guard lock(mutex_);
    return docID_;
}

bool FaceStep::isCropped() const {
    std::lock_guard lock(mutex_);
    return isCropped_;
}

// Throws Errors::typeNotSetted when no type was set. A match without a documentId leaves the
// previous docID_ in place.
std::optional<DocumentVersion> FaceStep::findSelfieVersion() {
    if (!type()) throw Errors::typeNotSetted;
    // The face steps always look for the selfie version, whatever type the host uploads as.
    auto match = AppConfigStore::shared().findDocumentVersion(kSelfieDocumentCode);
    if (!match) {
        logLine("selfie document version: none");
        return std::nullopt;
    }
    logLine("selfie document version found");
    std::lock_guard lock(mutex_);
    if (match->documentId) docID_ = *match->documentId;
    return match->version;
}

bool FaceStep::storePhoto(const platform::Image& delivered, int stepId) {
    // The screen delivers the picture as the user saw it (mirrored); the server gets the
    // camera's own view, upright.
    platform::Image mirrored = fixedOrientation(horizontallyFlippedOrientation(fixedOrientation(delivered)));
    // Returns the session's own result, so false means the photo was not stored.
    return imgSession_.save(mirrored, stepId);
}

void FaceStep::noteCapture(bool manual) {
    std::lock_guard lock(mutex_);
    // Latches: once any capture is manual the flag stays true, and a later automatic capture
    // cannot clear it.
    if (!isCropped_) isCropped_ = manual;
}

void FaceStep::upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion) {
    int attempt;
    {
        std::lock_guard lock(mutex_);
        // Every call uses up an attempt number, including one that returns early below.
        attempt = ++currentAttempt_;
    }
    DocUploadRequestModel request;
    request.deviceData = currentDeviceInfo();
    request.location = userLocation(location);

    auto customer = CustomerUtility::shared().customerInfo();
    // No customer id: the completion gets false and nothing is reported.
    if (!customer || !customer->id) {
        completion(false);
        return;
    }
    std::vector<std::string> files = imgSession_.getImagesAsBase64();
    // The count is passed on before it is checked, so it is seen even for a wrong count.
    willCountPhotos(files.size());
    // The count must equal reqPhotoNumber exactly. For example, two stored photos when one is
    // required give false and an imageCount(2) report.
    if (files.size() != reqPhotoNumber) {
        completion(false);
        reportStepError(ErrorType::selfie, {KyrelErrorFactory::imageCount(files.size())});
        return;
    }
    request.type = type();
    request.customerID = customer->id;
    request.uploadSource = ClientUtility::shared().uploadSource();
    request.attempt = std::to_string(attempt);
    request.files = files;
    request.cropped = isCropped();
    request.rotated = true;
    VideoFiles videos = videoFiles();
    if (videos.unfinished) {
        // Never an unfinished video: nothing goes, the photo and the video stay for the retry.
        completion(false);
        reportStepError(ErrorType::selfie, {KyrelErrorFactory::sessionVideoUnfinished()});
        return;
    }
    request.video_files = videos.files;
    std::vector<SessionVideos::Sent> sentVideos;
    // The snapshot records just the videos this request carries, so only they are removed after
    // acceptance.
    if (videos.files) sentVideos = SessionVideos::snapshot(*videos.files);

    auto api = service_->api();
    // The callback captures this, so the step must outlive the request. It also keeps its own copy
    // of the sent files for removing the accepted pages.
    api->uploadDoc(request, [this, files, sentVideos = std::move(sentVideos), completion = std::move(completion)](
                                std::optional<bool> success, std::optional<KyrelErrors> errors,
                                std::optional<Strings>) {
        // Errors win over any success flag: false, then a selfie report.
        if (errors) {
            completion(false);
            reportStepError(ErrorType::selfie, *errors);
            return;
        }
        if (success == true) {
            // Only what the server accepted leaves the store; a refused upload keeps it for
            // the retry.
            const std::string_view prefix = DocImage::dataUrlPrefix;
            for (std::size_t i = 0; i < files.size(); ++i) {
                // Each page is removed by its index and by the base64 body after the data-URL
                // prefix. Entries without the prefix stay in the store.
                if (files[i].starts_with(prefix))
                    imgSession_.removePage(static_cast<int>(i), std::string_view(files[i]).substr(prefix.size()));
            }
            SessionVideos::removeAccepted(sentVideos);
        }
        // A false or absent flag leaves the store untouched and reaches the caller as it came.
        completion(success);
    });
}

}  // namespace kyrel
