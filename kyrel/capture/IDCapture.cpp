/*
 * Implements the ID capture step's single instance. It keeps the chosen document type and screen
 * options under one mutex, builds a bound capture screen per side from the loaded app
 * configuration, and keeps each delivered side as JPEG with its cropped flag. It then sends the
 * sides, their videos and the chip data to the server in one upload. start, upload, getMrz and
 * startNFC copy the type and service they need under the lock, then call the screen, the service
 * and host callbacks without holding it. setType must come first: start throws without a type,
 * while getMrz and startNFC then complete with nothing or false.
 */
#include "kyrel/capture/IDCapture.h"

#include <utility>
#include <vector>

#include "kyrel/base/Log.h"
#include "kyrel/capture/IDCaptureView.h"
#include "kyrel/config/DocumentVersionLookup.h"
#include "kyrel/core/AppConfigUtility.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/core/UploadRecords.h"
#include "kyrel/model/Errors.h"
#include "kyrel/net/MultipartFormData.h"
#include "kyrel/platform/device/CachesDirectory.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/nfcstep/ScanNFC.h"

namespace kyrel {

namespace {

// Plain substring test anywhere in the type, so "TUR_PA_0" gives 1 side and "XXX_ID_0" gives 2.
int sidesFor(const std::string& type) {
    return type.find("PA") != std::string::npos || type.find("VA") != std::string::npos ? 1 : 2;
}

}  // namespace

// Each key maps to its own name as text. countTimer breaks out to the shared trailing return, so a
// value outside the enumerators also yields "countTimer".
std::string_view rawValue(idCaptureConfigState state) {
    switch (state) {
        case idCaptureConfigState::ovalBorderColor:
            return "ovalBorderColor";
        case idCaptureConfigState::ovalBorderSuccessColor:
            return "ovalBorderSuccessColor";
        case idCaptureConfigState::primaryButtonBackgroundColor:
            return "primaryButtonBackgroundColor";
        case idCaptureConfigState::appFontColor:
            return "appFontColor";
        case idCaptureConfigState::appBackgroundColor:
            return "appBackgroundColor";
        case idCaptureConfigState::countTimer:
            break;
    }
    return "countTimer";
}

// A heap object held by a function-local static: it is created once, thread-safely, on first call
// and never deleted. Callbacks that capture `this` therefore stay valid for the whole program.
IDCapture& IDCapture::sharedInstance() {
    static auto* instance = new IDCapture;
    return *instance;
}

IDCapture& Kyrel::IdCapture() {
    return IDCapture::sharedInstance();
}

// The service is fixed here from the API version current at first use; only resetForTesting
// replaces it.
IDCapture::IDCapture() : service_(makeStepService()) {}

void IDCapture::setType(std::string type) {
    std::lock_guard lock(mutex_);
    // Decided anew each time: a passport type set earlier must not leave a card needing one side.
    reqPhotoNumber_ = sidesFor(type);
    type_ = std::move(type);
}

std::optional<std::string> IDCapture::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

int IDCapture::reqPhotoNumber() const {
    std::lock_guard lock(mutex_);
    return reqPhotoNumber_;
}

// These setters only store a value and return the step for chaining. start copies the values, so a
// change affects only screens started afterwards.
IDCapture& IDCapture::setManualCropTimeout(std::int64_t Timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = Timeout;
    return *this;
}

IDCapture& IDCapture::setVideoRecording(bool enabled) {
    std::lock_guard lock(mutex_);
    videoRecording_ = enabled;
    return *this;
}

IDCapture& IDCapture::setIdHologramDetection(bool enabled) {
    std::lock_guard lock(mutex_);
    hologramDetection_ = enabled;
    return *this;
}

IDCapture& IDCapture::setClientSideMRZ(bool enabled) {
    std::lock_guard lock(mutex_);
    enableMRZReader_ = enabled;
    return *this;
}

// Uses location() rather than ensure(), so no folder is created; without a caches folder there is
// no path. It is static and takes no lock, which lets resetForTesting call it while holding the
// mutex.
std::optional<std::filesystem::path> IDCapture::videoFile(int stepId) {
    auto folder = platform::CachesDirectory::location();
    if (!folder) return std::nullopt;
    return *folder / SessionVideos::idCaptureFile(stepId);
}

std::shared_ptr<IDCaptureView> IDCapture::start(int stepId, Completion completion) {
    std::optional<std::string> type;
    std::shared_ptr<KyrelService> service;
    std::int64_t attempt = 0, timeout = 30;
    bool video = false, hologram = false, mrz = false;
    {
        std::lock_guard lock(mutex_);
        type = type_;
        service = service_;
        attempt = currentAttempt_;
        timeout = timeout_;
        video = videoRecording_;
        hologram = hologramDetection_;
        mrz = enableMRZReader_;
    }
    // Checked before the configuration, so a missing type never triggers a configuration request.
    if (!type) throw Errors::typeNotSetted;

    auto configuration = AppConfigUtility::shared().appConfiguration();
    // The configuration is only requested here, and this call still returns null. The host has to
    // call start again once the configuration has arrived.
    if (!configuration) {
        requestAppConfiguration(*service);
        return nullptr;
    }

    std::optional<std::filesystem::path> fileURL;
    // ensure() creates the caches folder when it can. If that fails, fileURL stays empty and the
    // screen gets no video path.
    if (auto ensured = platform::CachesDirectory::ensure(); std::holds_alternative<std::filesystem::path>(ensured)) {
        fileURL = std::get<std::filesystem::path>(ensured) / SessionVideos::idCaptureFile(stepId);
        std::error_code ignored;
        // The side's earlier recording goes first, so upload, which sends any regular file at this
        // path, cannot pick up a stale video. A missing file is not an error here.
        std::filesystem::remove(*fileURL, ignored);
    }

    auto match = findDocumentVersion(*configuration, *type, MissingVersions::endSearch);
    // A version without a document id counts as no match: the call only logs and returns null,
    // with nothing reported to the delegate.
    if (!match || !match->documentId) {
        logLine("ID capture: no document version of the type");
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        docID_ = *match->documentId;
    }

    auto screen = IDCaptureView::make(platform::Screen::main().bounds());
    const bool bound =
        screen->bind(match->version, attempt, stepId, video, hologram, fileURL, *match->documentId, timeout, mrz,
                     [this, stepId, completion = std::move(completion)](platform::Image image, bool cropped) {
                         sideCaptured(stepId, image, cropped);
                         if (completion) completion(std::move(image));
                     });
    // A refused screen told the host why; it runs nothing and is not handed out.
    return bound ? screen : nullptr;
}

void IDCapture::sideCaptured(int stepId, const platform::Image& image, bool cropped) {
    logLine(std::string("idCapture autocapture : ") + (cropped ? "true" : "false"));
    // An upright side (the usual case) is encoded as it is, without a redrawn copy.
    auto jpeg = image.orientation() == platform::ImageOrientation::up ? image.jpegData(1.0)
                                                                       : fixedOrientation(image).jpegData(1.0);
    // The lock is taken only after encoding, so a slow JPEG encode does not hold up other calls on
    // the step.
    std::lock_guard lock(mutex_);
    isCropped_[stepId] = cropped;
    if (jpeg) imgSession_.save(*jpeg, stepId);
}

std::optional<NFCRequest> IDCapture::nfcData() const {
    std::lock_guard lock(mutex_);
    return nfcData_;
}

std::size_t IDCapture::sideCount() const {
    return imgSession_.count();
}

std::shared_ptr<KyrelService> IDCapture::service() const {
    std::lock_guard lock(mutex_);
    return service_;
}

void IDCapture::upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion) {
    std::optional<std::string> type;
    std::shared_ptr<KyrelService> service;
    std::vector<std::string> files;
    std::map<int, bool> cropped;
    std::map<int, std::string> pages;
    std::optional<NFCRequest> chip;
    int required = 2;
    std::int64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        // The attempt counter doubles and so stays 0: the server counts attempts itself.
        currentAttempt_ *= 2;
        attempt = currentAttempt_;
        type = type_;
        service = service_;
        files = imgSession_.getImagesAsBase64();
        pages = imgSession_.imageObj();
        cropped = isCropped_;
        chip = nfcData_;
        required = reqPhotoNumber_;
    }
    // Both the encoded files and the page map must match the required count. For example,
    // "XXX_ID_0" with only side 0 kept gives 1 file against 2 and reports imageCount(1) without
    // sending.
    if (files.size() != static_cast<std::size_t>(required) || pages.size() != files.size()) {
        reportStepError(ErrorType::id, {KyrelErrorFactory::imageCount(pages.size())});
        completion(false);
        return;
    }
    auto customerId = CustomerUtility::shared().customerId();
    if (!customerId) {
        reportStepError(ErrorType::id, {KyrelErrorFactory::missingProfileId()});
        completion(false);
        return;
    }

    DocUploadRequestModel request = makeDocUpload(type, *customerId, location, static_cast<long>(attempt));
    request.files = std::move(files);
    // The upload is marked cropped only when every kept flag is true; an empty flag map also
    // yields true.
    bool allCropped = true;
    for (const auto& [step, flag] : cropped) allCropped = allCropped && flag;
    request.cropped = allCropped;
    request.nfc = chip;
    std::vector<std::string> videos;
    // The side videos are the SDK's own files: the upload may read them from the caches folder.
    if (auto folder = platform::CachesDirectory::location()) MultipartFormData::addOwnedFileFolder(folder->string());
    // Video indices 0 to required-1 are the step ids start uses. A side without a recorded file is
    // simply left out, so fewer videos than sides can be sent.
    for (int i = 0; i < required; ++i) {
        auto file = videoFile(i);
        std::error_code ec;
        if (file && std::filesystem::is_regular_file(*file, ec)) videos.push_back("file://" + file->string());
    }
    // The snapshot of the sent video list is what removeAccepted gets after success.
    auto sentVideos = SessionVideos::snapshot(videos);
    request.video_files = videos;

    service->api()->uploadDoc(request, [this, pages = std::move(pages), chip, sentVideos = std::move(sentVideos),
                                        completion = std::move(completion)](std::optional<bool> success,
                                                                            std::optional<KyrelErrors> errors,
                                                                            std::optional<Strings>) {
        if (errors) {
            // Everything stays for a retry.
            reportStepError(ErrorType::id, *errors);
            completion(false);
            return;
        }
        // A missing success value counts as not accepted for the clean-up, but the completion
        // still gets the value exactly as the server gave it.
        if (success.value_or(false)) {
            // Accepted: drop what was sent, but not a side or chip read that replaced it meanwhile.
            std::lock_guard lock(mutex_);
            const auto held = imgSession_.imageObj();
            // All sides are kept or all dropped. If only side 1 was recaptured during the upload,
            // side 0 stays too.
            if (held == pages) {
                imgSession_.reset();
                isCropped_.clear();
            }
            if (nfcData_ == chip) nfcData_.reset();
            SessionVideos::removeAccepted(sentVideos);
        }
        // Runs after the lock's scope has closed, so the host may call back into the step.
        completion(success);
    });
}

void IDCapture::getMrz(MrzCallback cb) {
    std::optional<std::string> type;
    std::shared_ptr<KyrelService> service;
    std::optional<std::string> page;
    {
        std::lock_guard lock(mutex_);
        type = type_;
        service = service_;
    }
    if (!type) {
        logLine("type is not setted");
        cb(std::nullopt);
        return;
    }
    // "XXX_ID_0" sends side 1 (the back); a type without "ID", such as "TUR_PA_0", sends side 0.
    const int side = type->find("ID") != std::string::npos ? 1 : 0;
    page = imgSession_.page(side);
    if (!page) {
        reportStepError(ErrorType::id, {KyrelErrorFactory::mrzSideNotCaptured(side)});
        logLine("Capture " + std::to_string(side) + " side first");
        cb(std::nullopt);
        return;
    }
    auto customerId = CustomerUtility::shared().customerId();
    if (!customerId) {
        reportStepError(ErrorType::id, {KyrelErrorFactory::missingProfileId()});
        cb(std::nullopt);
        return;
    }
    MrzRequestModel request;
    request.type = *type;
    request.customerID = *customerId;
    // The kept page is base64, so the data URL prefix turns it into a full image URL for the
    // server.
    request.files = {std::string(DocImage::dataUrlPrefix) + *page};
    service->api()->uploadForMRZ(request, [cb = std::move(cb)](std::optional<MrzModel> model,
                                                               std::optional<KyrelErrors> errors,
                                                               std::optional<OptionalStrings> extra) {
        // Reporting does not end the call. On v1 a model that came with errors is still delegated,
        // while on v2 any error leaves the document id empty.
        if (errors) reportStepError(ErrorType::nfc, *errors);
        const auto version = ClientUtility::shared().apiVersion();
        if (version == ApiVersions::v1 && model) {
            logLine("MRZ result received");
            if (auto delegate = Kyrel::sharedInstance().mrzDelegate()) delegate->mrzInfo(model, std::nullopt);
            cb(std::nullopt);
            return;
        }
        std::optional<std::string> documentId;
        // The document id is the value of the first entry in the extra strings; an empty set gives
        // none.
        if (version == ApiVersions::v2 && !errors && extra && !extra->empty()) documentId = extra->begin()->second;
        cb(documentId);
    });
}

void IDCapture::startNFC(const NviModel& nvi, NFCCompletion completion) {
    std::optional<std::string> type;
    {
        std::lock_guard lock(mutex_);
        type = type_;
        // Test and set happen under one lock, so two concurrent calls cannot both start a read.
        if (type && nfcRunning_) {
            type.reset();
            logLine("NFC: a read is already running");
        } else if (type) {
            nfcRunning_ = true;
        } else {
            logLine("type not setted");
        }
    }
    if (!type) {
        completion(false);
        return;
    }
    auto& scan = ScanNFC::sharedInstance();
    scan.setType(*type);
    // A read that returned nothing keeps the earlier chip data. The running flag is cleared before
    // the completion, so the completion may start another read.
    auto finish = [this, completion](std::optional<NFCRequest> chip) {
        const bool read = chip.has_value();
        {
            std::lock_guard lock(mutex_);
            if (chip) nfcData_ = std::move(chip);
            nfcRunning_ = false;
        }
        completion(read);
    };
    // If start throws, the flag is cleared here so later reads are not blocked, and the host gets
    // false.
    try {
        scan.start(nvi, finish);
    } catch (const std::exception&) {
        {
            std::lock_guard lock(mutex_);
            nfcRunning_ = false;
        }
        reportStepError(ErrorType::id, {KyrelErrorFactory::idCaptureNfcFailed()});
        completion(false);
    }
}

void IDCapture::setNfcIcons(const std::string& newReadIcon, const std::string& newBlankIcon) {
    ScanNFC::sharedInstance().setIcons(newReadIcon, newBlankIcon);
}

void IDCapture::resetForTesting() {
    std::lock_guard lock(mutex_);
    reqPhotoNumber_ = 2;
    currentAttempt_ = 0;
    imgSession_.reset();
    docID_.clear();
    service_ = makeStepService();
    type_.reset();
    timeout_ = 30;
    isCropped_.clear();
    nfcData_.reset();
    videoRecording_ = hologramDetection_ = enableMRZReader_ = false;
    nfcRunning_ = false;
    // videoFile takes no lock, so calling it here while holding the non-recursive mutex does not
    // deadlock.
    for (int side = 0; side < SessionVideos::idCaptureSides; ++side) {
        std::error_code ignored;
        if (auto file = videoFile(side)) std::filesystem::remove(*file, ignored);
    }
}

}  // namespace kyrel
