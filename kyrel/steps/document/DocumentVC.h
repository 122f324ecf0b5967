#pragma once
// The camera screen of the document step. It shows the live back camera; the capture button
// takes the next frame as the page and switches to a review of it under the four-corner crop
// overlay; retake goes back to live, approve cuts the page to the box spanned by the handles'
// origins and hands it to the step. After the last required page it stops the camera and
// stays in review.
//
// Threads: built, bound and driven on the main thread; frames arrive on the camera's frame
// queue, where only the atomic capture request is read, and the frame taken travels to the
// main queue inside the posted block. The page callback runs on the main queue, once per
// approved page; approvals after the last page deliver nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kyrel/capture/BaseCameraView.h"
#include "kyrel/config/AppConfigModel.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/ui/Button.h"
#include "kyrel/platform/ui/ImageView.h"
#include "kyrel/steps/document/CroppableLayer.h"

namespace kyrel {

class DocumentVC : public BaseCameraView, public platform::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    using PageCallback = std::function<void(const platform::Image& page, bool cropped)>;

    explicit DocumentVC(const platform::Rect& frame = {});

    // Outlets of the "DocumentVC" layout.
    std::weak_ptr<CapturedImageView> imageView;
    std::weak_ptr<platform::View> cropImageArea;
    std::shared_ptr<platform::View> mainView;
    std::weak_ptr<platform::View> btnCaptureOuterView;
    std::weak_ptr<platform::Button> btnCapture;
    std::weak_ptr<platform::ImageView> kyrelLogo;
    std::weak_ptr<platform::View> bottomView;
    std::weak_ptr<platform::View> cameraView;
    std::weak_ptr<platform::Button> btnTryagain;
    std::weak_ptr<platform::Button> btnApprove;

    std::optional<DocumentVersion> documentVersion;
    std::optional<std::int64_t> currentAttempt;
    std::int64_t requieredPages = 1;
    std::int64_t currentPage = 1;
    PageCallback completion;

    /// Keeps the arguments, builds the screen and starts the back camera. False when the layout
    /// cannot be loaded: nothing is started and the host hears "document_error" 10414 (see
    /// loadScreenLayout).
    bool bind(const DocumentVersion& version, std::int64_t attempt, std::int64_t pages, PageCallback callback);
    bool initialSetup();
    /// Image-view point to captured-image pixel, truncated toward zero; none while the image
    /// view has no area.
    std::optional<platform::Point> getPointAccordingToResolution(double x, double y) const;

    void takePhoto();
    void actTryAgain();
    void cropAndUploadBtn();

    void captureOutput(platform::CaptureVideoDataOutput& output, const platform::SampleBuffer& sampleBuffer) override;

    /// The last frame taken (main thread).
    const platform::Image& capturedImage() const { return capturedImage_; }
    /// True once the last page was approved and the camera stopped.
    bool isFinished() const { return finished_; }
    bool isReviewing() const;

  private:
    void enterLive();
    void enterReview();

    std::atomic<bool> manualcropPressed_{false};
    platform::Image capturedImage_;
    bool finished_ = false;
};

/// The pixels of `image` (orientation up) inside `box` clipped to the image, at scale 1; none
/// when the clipped box is empty.
std::optional<platform::Image> cropped(const platform::Image& image, const platform::Rect& box);

}  // namespace kyrel
