/*
 * Holds the document step's shared state behind one mutex and turns approved pages into an upload.
 * start needs a type from setType, resets the page count and raises a generation number, then
 * binds a new DocumentVC whose page callback routes into addPage tagged with that generation.
 * addPage encodes each page to JPEG and stores it under the next key until the required count is
 * reached, then calls the host's completion. upload compares the stored count with the
 * requirement, builds the request from generateUploadRequest plus data URLs of the pages, and
 * hands sendDocument a callback that removes exactly the pages it sent.
 */
#include "kyrel/steps/document/Document.h"

#include <array>
#include <utility>

#include "kyrel/base/Base64.h"
#include "kyrel/config/AppConfigStore.h"
#include "kyrel/core/ClientUtility.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/ImageExtensions.h"
#include "kyrel/core/Kyrel.h"
#include "kyrel/core/UploadRecords.h"
#include "kyrel/model/Errors.h"
#include "kyrel/platform/ui/Screen.h"
#include "kyrel/steps/PageUpload.h"

namespace kyrel {

namespace {
// Four entries, one per enumerator; lookups in both directions scan this table linearly.
constexpr std::array<std::pair<documentInfoState, std::string_view>, 4> kInfoStates{{
    {documentInfoState::faceTooBig, "Yüzün çok yakın"},
    {documentInfoState::faceTooSmall, "Yüzün çok uzak"},
    {documentInfoState::faceIsOk, "Yuz duzgun"},
    {documentInfoState::notInArea, "İstenen içinde değil"},
}};
// Six entries whose raw strings equal the enumerator names, so countTimer maps to "countTimer" and
// back.
constexpr std::array<std::pair<documentConfigState, std::string_view>, 6> kConfigStates{{
    {documentConfigState::ovalBorderColor, "ovalBorderColor"},
    {documentConfigState::ovalBorderSuccessColor, "ovalBorderSuccessColor"},
    {documentConfigState::primaryButtonBackgroundColor, "primaryButtonBackgroundColor"},
    {documentConfigState::appFontColor, "appFontColor"},
    {documentConfigState::appBackgroundColor, "appBackgroundColor"},
    {documentConfigState::countTimer, "countTimer"},
}};

// Returns the raw string of the first matching entry, or an empty view for a value no entry holds.
template <class E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, raw] : table)
        if (e == value) return raw;
    return {};
}
// Matches the raw string exactly, byte for byte and case-sensitive; an unknown string such as
// "nope" gives nullopt.
template <class E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [e, r] : table)
        if (r == raw) return e;
    return std::nullopt;
}
}  // namespace

std::string_view rawValue(documentInfoState state) { return rawOf(kInfoStates, state); }
std::optional<documentInfoState> documentInfoStateFromRawValue(std::string_view raw) { return caseOf(kInfoStates, raw); }
std::string_view rawValue(documentConfigState state) { return rawOf(kConfigStates, state); }
std::optional<documentConfigState> documentConfigStateFromRawValue(std::string_view raw) {
    return caseOf(kConfigStates, raw);
}

// The facade and sharedInstance return one and the same object.
Document& Kyrel::document() { return Document::sharedInstance(); }

Document& Document::sharedInstance() {
    // Allocated once and never deleted, so no static destructor at exit can run before a screen's
    // callback; function-local static initialisation is thread-safe.
    static auto* instance = new Document;
    return *instance;
}

void Document::setType(std::string type) {
    std::lock_guard lock(mutex_);
    type_ = std::move(type);
}

std::shared_ptr<DocumentVC> Document::start(std::int64_t stepId,
                                            std::function<void(const platform::Image&)> completion) {
    // Values are copied out under the lock so that the configuration lookup and the screen's
    // construction run without holding it.
    std::string type;
    std::int64_t attempt = 0, required = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Throws before any field changes, so the pages and generation of an earlier start
        // survive.
        if (!type_) throw Errors::typeNotSetted;
        type = *type_;
        // stepId counts from zero: stepId 1 requires two pages.
        reqPhotoNumber_ = stepId + 1;
        currentPhotoNumber_ = 0;
        imgSession_.reset();
        // Screens bound by earlier starts carry a smaller value, so addPage rejects their pages
        // from here on.
        generation = ++generation_;
        attempt = currentAttempt_;
        required = reqPhotoNumber_;
    }
    // By this point the pages are already dropped and the generation raised, even when no version
    // matches and nullptr is returned.
    auto match = AppConfigStore::shared().findDocumentVersion(type);
    if (!match) return nullptr;
    auto screen = std::make_shared<DocumentVC>(platform::Screen::main().bounds());
    // The screen holds the step's callback; the step is a never-destroyed singleton.
    auto onPage = [this, generation, completion = std::move(completion)](const platform::Image& image, bool cropped) {
        addPage(generation, image, cropped, completion);
    };
    // bind returns false when the layout does not load; the screen is then discarded and no camera
    // runs.
    if (!screen->bind(match->version, attempt, required, std::move(onPage))) return nullptr;
    return screen;
}

void Document::addPage(std::uint64_t generation, const platform::Image& image, bool cropped,
                       const std::function<void(const platform::Image&)>& completion) {
    // A page that does not encode takes no key, so the stored keys stay 0, 1, ... without a gap.
    auto jpeg = fixedOrientation(image).jpegData(1.0);
    if (!jpeg) return;
    bool complete = false;
    {
        // The check, the key and the count in one step: two pages at once take two keys.
        std::lock_guard lock(mutex_);
        // A screen of an earlier start, or a page beyond the required count, adds nothing.
        if (generation != generation_ || currentPhotoNumber_ >= reqPhotoNumber_) return;
        if (!isCropped_) isCropped_ = cropped;
        // The key is the count before the increment, so with two required pages the keys are 0 and
        // 1.
        imgSession_.save(*jpeg, static_cast<int>(currentPhotoNumber_));
        // With two required pages: the first page raises the count to 1 (not complete), the second
        // to 2 (complete), and a third fails the check above.
        complete = ++currentPhotoNumber_ == reqPhotoNumber_;
    }
    // Called outside the lock so the host may call back into the step; it receives the original
    // image, not the JPEG.
    if (complete && completion) completion(image);
}

// Step fields are read under the lock; customer, device, source and location come from other
// objects outside it.
DocUploadRequestModel Document::generateUploadRequest(const std::optional<platform::CLLocation>& location) const {
    DocUploadRequestModel request;
    {
        std::lock_guard lock(mutex_);
        request.type = type_;
        request.attempt = std::to_string(currentAttempt_);
        request.cropped = isCropped_;
    }
    request.customerID = CustomerUtility::shared().customerId();
    request.deviceData = currentDeviceInfo();
    request.uploadSource = ClientUtility::shared().uploadSource();
    request.location = userLocation(location);
    request.rotated = true;
    return request;
}

void Document::upload(const std::optional<platform::CLLocation>& location, std::function<void(std::optional<bool>)> completion) {
    // A snapshot of the stored pages; the same snapshot is sent and later removed.
    auto pages = imgSession_.imageObj();
    std::int64_t required = 0;
    {
        std::lock_guard lock(mutex_);
        required = reqPhotoNumber_;
    }
    // With two required and one stored, the completion gets false and the reported error carries
    // the count 1; nothing is sent.
    if (static_cast<std::int64_t>(pages.size()) != required) {
        completion(false);
        reportStepError("document_error", {KyrelErrorFactory::imageCount(pages.size())});
        return;
    }
    auto request = generateUploadRequest(location);
    // Each stored page becomes one data URL, in key order.
    request.files = pageDataUrls(pages);
    auto service = service_.get();
    // The removal callback holds its own copy of the sent pages, so it removes those pages and not
    // ones stored afterwards.
    sendDocument(
        *service, std::move(request), "document_error",
        [this, pages] { removeSentPages(imgSession_, pages); },
        [completion = std::move(completion)](std::optional<bool> ok, std::optional<Strings>) { completion(ok); });
}

// Independent of captured pages and of the required count; the files alone form the document.
void Document::upload(const std::optional<platform::CLLocation>& location, const std::vector<FileWithType>& files,
                      std::function<void(std::optional<bool>, std::optional<Strings>)> completion) {
    auto request = generateUploadRequest(location);
    std::vector<std::string> urls;
    urls.reserve(files.size());
    // The media type is inserted unchanged: an empty type gives "data:;base64,...".
    for (const auto& file : files) urls.push_back("data:" + file.dataType + ";base64," + base64Encode(file.data));
    request.files = std::move(urls);
    // No removal callback, since nothing from the stored pages is sent.
    sendDocument(*service_.get(), std::move(request), "document_error", nullptr, std::move(completion));
}

// Raising the generation makes any screen still alive deliver pages that addPage rejects.
void Document::resetForTesting() {
    std::lock_guard lock(mutex_);
    type_.reset();
    imgSession_.reset();
    currentAttempt_ = 0;
    isCropped_ = true;
    reqPhotoNumber_ = 1;
    currentPhotoNumber_ = 0;
    ++generation_;
    service_.renew();
}

}  // namespace kyrel
