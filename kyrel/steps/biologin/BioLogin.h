#pragma once
// The bio-login step: logs an existing customer in by face. The host sets the parameters
// (through BioLoginBuilder::build() or setParams), may override entries of the screen tables,
// takes the capture screen from start(), and once the face is captured calls upload(), which
// posts the mirrored face to the server's "/api/login/" and passes the verdict on. No facade
// getter: BioLogin::sharedInstance() or BioLoginBuilder::build().
//
// Threads: call from any thread; parameters, tables and the image store are guarded. The
// capture callback runs where the screen calls it. upload's completion and failure reports run
// on the HTTP client's thread, or on the caller's before upload returns when nothing was sent;
// the completion is called exactly once. Failures are also reported to the facade delegate's
// onError with "biologin_error" (a missing parameter, a wrong image count, a failed request);
// the server's "no" is the completion's false with no report.
//
// The store keeps the last capture until the server has given its verdict on it; after a failed
// request the same capture can be uploaded again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/core/DocImage.h"
#include "kyrel/core/KyrelService.h"
#include "kyrel/model/DeviceInfoModel.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/steps/autoselfie/AutoSelfieVocabulary.h"
#include "kyrel/steps/biologin/BioLoginType.h"
#include "kyrel/steps/pose/PoseVocabulary.h"

namespace kyrel {

namespace platform {
class View;
}

/// The stored form of a captured face: the image drawn upright, mirrored into its pixels, as the
/// standard Base64 text of its JPEG at quality 1.0. None when it cannot be encoded.
std::optional<std::string> mirroredJpegBase64(const platform::Image& image);

class BioLogin {
  public:
    using SelfieMessages = std::map<autoSelfieInfoState, std::string>;
    using SelfieColors = std::map<autoSelfieConfigState, std::string>;
    using PoseColors = std::map<poseConfigState, std::string>;
    using PoseMessages = std::map<poseState, std::string>;
    using MainGuideImages = std::map<mainGuideImages, platform::Image>;
    using SecondaryGuideImages = std::map<secondaryGuideImages, platform::Image>;
    using CaptureCompletion = std::function<void(const platform::Image&)>;
    using UploadCompletion = std::function<void(std::optional<bool>)>;

    /// Created on first use (service for the API version in force then; guide images from the
    /// resource bundle, a missing one left out with a log line); never destroyed.
    static BioLogin& sharedInstance();

    void setType(const std::string& type);
    /// Sets all seven parameters on every call.
    void setParams(const std::string& server, const std::string& token, const std::string& customer_id,
                   std::int64_t source, std::int64_t comparison_adapter, const std::string& attempt_id,
                   BioLoginType biologintype);

    // Table setters: dictionaries merge, the argument winning. The pose and selfie setters check
    // the kind (see BioLoginType.h); the guide-image setters do not.
    void setPoseEstimationMessages(const PoseMessages& infoMessages);
    void setPoseEstimationColors(const PoseColors& screenConfig);
    void setPoseEstimationMainGuideImages(const MainGuideImages& guideImages);
    void setPoseEstimationSecondaryImages(const SecondaryGuideImages& guideImages);
    void setSelfieColor(autoSelfieConfigState key, const std::string& value);
    void setSelfieMessages(autoSelfieInfoState key, const std::string& value);

    /// A new capture screen, bound and with its camera starting (main thread): for both selfie
    /// kinds the automatic selfie screen with the manual button after 1 s and no countdown; for
    /// the pose kind the pose-estimation screen without a session video. Its photo goes through
    /// captured() with `stepId` (pass 0: upload sends the one stored capture). Throws
    /// Errors::typeNotSetted without a document type. A camera that will not run is reported
    /// to the delegate: "Permission" 10406 when access was refused, else "biologin_error" 10406.
    /// A screen whose layout does not load is reported as "biologin_error" 10414 and gives null.
    std::shared_ptr<platform::View> start(std::int64_t stepId, CaptureCompletion completion);

    /// The capture callback the screen calls: stores the mirrored face under `stepId` (replacing
    /// one there; nothing stored when it cannot be encoded) and passes the image, as the screen
    /// delivered it, to `completion`.
    void captured(std::int64_t stepId, const platform::Image& image, const CaptureCompletion& completion);

    /// Sends the one stored capture (whatever its step id) with the parameters, a device record
    /// and `location` as every step's upload sends it (userLocation: speed, horizontal accuracy,
    /// altitude and coordinate, heading 0; no "location" member without one). Answers the
    /// server's verdict; false with a "biologin_error" report when a parameter is missing (the
    /// report names it), when not exactly one capture is stored (10404), or when the request
    /// failed.
    void upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion);

    // Read access for the host and tests (copies).
    std::optional<std::string> type() const;
    std::optional<std::string> server() const;
    std::optional<std::string> token() const;
    std::optional<std::string> customer_id() const;
    std::optional<std::int64_t> source() const;
    std::optional<std::int64_t> comparison_adapter() const;
    std::optional<std::string> attempt_id() const;
    BioLoginType biologintype() const;
    std::int64_t currentAttempt() const { return 0; }
    SelfieMessages AutoSelfieMessages() const;
    SelfieColors AutoSelfieColors() const;
    PoseColors poseEstimationColors() const;
    PoseMessages poseEstimationMessages() const;
    MainGuideImages poseEstimationMainGuideImages() const;
    SecondaryGuideImages poseEstimationSecondaryGuideImages() const;
    /// The stored captures by step id.
    std::map<int, std::string> imgSession() const { return imgSession_.imageObj(); }

    /// Tests only: every parameter, table and capture back to its initial value; a new service
    /// for the API version in force now.
    void resetForTesting();

  private:
    BioLogin();
    void resetLocked();

    mutable std::mutex mutex_;
    DocImage imgSession_;  // guarded by its own lock
    std::optional<std::string> type_;
    std::optional<std::string> customer_id_;
    std::optional<std::string> server_;
    std::optional<std::string> token_;
    std::optional<std::int64_t> source_;
    std::optional<std::int64_t> comparison_adapter_;
    std::optional<std::string> attempt_id_;
    BioLoginType biologintype_ = BioLoginType::autoSelfie;
    std::shared_ptr<KyrelService> service_;
    SelfieMessages autoSelfieMessages_;
    SelfieColors autoSelfieColors_;
    PoseColors poseEstimationColors_;
    PoseMessages poseEstimationMessages_;
    MainGuideImages mainGuideImages_;
    SecondaryGuideImages secondaryGuideImages_;
};

}  // namespace kyrel
