#pragma once
// The document step: captures one or more pages of a document with the camera (DocumentVC),
// each cropped by the user with four corner handles, and uploads them as one document of the
// type the host set; or uploads files the host already holds, without the camera.
//
//     auto& doc = Kyrel::sharedInstance().document();
//     doc.setType("XXX_PA_0");
//     auto screen = doc.start(1, [&](const Image& lastPage) { readyToUpload(); });  // two pages
//     ...
//     doc.upload(std::nullopt, [](std::optional<bool> ok) { ... });
//
// Threads: setType and start on the main thread (start builds the screen); the page callback
// runs on the main queue; the uploads on any thread, their completions and the delegate's
// onError("document_error", ...) on the network layer's callback thread, or before upload
// returns when nothing is sent. Every completion is called once. State is guarded; no lock is
// held while the host is called.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/core/StepSupport.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/steps/document/DocumentVC.h"

namespace kyrel {

/// A file the host hands to the document upload.
struct FileWithType {
    Bytes data;
    std::string dataType;  ///< media type, written unchanged into the data URL
};

/// Declared for hosts; no operation of the step takes them.
enum class documentInfoState { faceTooBig, faceTooSmall, faceIsOk, notInArea };
enum class documentConfigState {
    ovalBorderColor,
    ovalBorderSuccessColor,
    primaryButtonBackgroundColor,
    appFontColor,
    appBackgroundColor,
    countTimer
};
std::string_view rawValue(documentInfoState state);
std::optional<documentInfoState> documentInfoStateFromRawValue(std::string_view raw);
std::string_view rawValue(documentConfigState state);
std::optional<documentConfigState> documentConfigStateFromRawValue(std::string_view raw);

class Document {
  public:
    /// Created on first use, never destroyed; the same instance as Kyrel::document().
    static Document& sharedInstance();

    void setType(std::string type);

    /// Needs `stepId` + 1 pages. Throws Errors::typeNotSetted without a type (nothing reset).
    /// Otherwise drops the pages held, then returns the bound screen, or none without a
    /// configuration, without a version of the type, or when the screen's layout does not load
    /// (the host then hears "document_error" 10414).
    /// `completion` gets the last page when all are approved. Pages from a screen of an earlier
    /// start are dropped.
    std::shared_ptr<DocumentVC> start(std::int64_t stepId, std::function<void(const platform::Image&)> completion);

    /// Sends the captured pages. With another count than required: false and 10404 with the
    /// count, nothing sent; without a customer id: false and 10600. The pages leave the step
    /// only when the server accepts them.
    void upload(const std::optional<platform::CLLocation>& location, std::function<void(std::optional<bool>)> completion);
    /// Sends the host's files, in order, as one document. An empty list sends nothing (false,
    /// 10404 "= 0"). The completion gets the answer's dictionary (the document id).
    void upload(const std::optional<platform::CLLocation>& location, const std::vector<FileWithType>& files,
                std::function<void(std::optional<bool>, std::optional<Strings>)> completion);

    /// The request without files.
    DocUploadRequestModel generateUploadRequest(const std::optional<platform::CLLocation>& location) const;

    /// Pages held now.
    std::size_t pageCount() const { return imgSession_.count(); }

    /// Tests only: back to a new step's state, with a service for the API version now.
    void resetForTesting();

  private:
    Document() = default;
    void addPage(std::uint64_t generation, const platform::Image& image, bool cropped,
                 const std::function<void(const platform::Image&)>& completion);

    mutable std::mutex mutex_;
    std::optional<std::string> type_;
    DocImage imgSession_;
    std::int64_t currentAttempt_ = 0;
    bool isCropped_ = true;
    std::int64_t reqPhotoNumber_ = 1;
    std::int64_t currentPhotoNumber_ = 0;
    std::uint64_t generation_ = 0;  ///< raised by every start: older screens' pages are dropped
    StepService service_;
};

}  // namespace kyrel
