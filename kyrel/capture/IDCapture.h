#pragma once
// The ID capture step: the host's entry to capturing an identity document. It picks the document
// version of the chosen type from the app configuration, hands out one capture screen per side,
// keeps the captured sides (JPEG, by step id) with their cropped flags, asks the server for the
// MRZ of the MRZ side, reads the chip through the NFC step, and uploads it all at once.
//
//   auto& id = Kyrel::IdCapture();
//   id.setType("XXX_ID_0");
//   id.setClientSideMRZ(true).setVideoRecording(true);
//   auto front = id.start(0, [](platform::Image side) { ... });   // host shows it, removes it
//   auto back = id.start(1, ...);
//   id.startNFC(NviModel(mrz), [](bool read) { ... });
//   id.upload(location, [](std::optional<bool> ok) { ... });
//
// Threads: setters and start on the main thread (start makes a view); the screen delivers sides
// on the main queue; upload, getMrz and startNFC from any thread. The step's state is locked, and
// no host callback runs under the lock. Errors go to the facade delegate's onError ("id_error";
// "NFC_error" for the server's MRZ answer and the chip read), only when a delegate is set.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kyrel/core/DocImage.h"
#include "kyrel/core/NviModel.h"
#include "kyrel/core/SessionVideos.h"
#include "kyrel/model/NFCRequest.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel {

class IDCaptureView;
class KyrelService;

/// Configuration keys of the ID capture screen's theme (declared for hosts; the SDK reads none).
enum class idCaptureConfigState {
    ovalBorderColor,
    ovalBorderSuccessColor,
    primaryButtonBackgroundColor,
    appFontColor,
    appBackgroundColor,
    countTimer,
};
std::string_view rawValue(idCaptureConfigState state);

class IDCapture {
  public:
    using Completion = std::function<void(platform::Image image)>;
    using UploadCompletion = std::function<void(std::optional<bool>)>;
    using MrzCallback = std::function<void(std::optional<std::string> documentId)>;
    using NFCCompletion = std::function<void(bool read)>;

    /// Prefix of the side videos in the caches folder: "3_idCapture_<step id>.mp4".
    static constexpr const char* fileName = SessionVideos::idCapturePrefix;

    /// The one step, created on first use (its service follows the API version held in
    /// ClientUtility at that moment) and never destroyed.
    static IDCapture& sharedInstance();

    /// The document version type ("XXX_ID_0", "TUR_PA_0", ...). A type holding "PA" or "VA"
    /// needs one side, any other two; decided anew at each call.
    void setType(std::string type);
    std::optional<std::string> type() const;
    /// The number of sides an upload needs.
    int reqPhotoNumber() const;

    /// Seconds after which the screen offers manual capture (30 unless set).
    IDCapture& setManualCropTimeout(std::int64_t Timeout);
    IDCapture& setVideoRecording(bool enabled);
    IDCapture& setIdHologramDetection(bool enabled);
    IDCapture& setClientSideMRZ(bool enabled);

    /// The bound capture screen for side `stepId` (0 front or only page, 1 back), or null when no
    /// configuration is loaded yet (it is then requested once), no document version has the
    /// type, or the screen refused its set-up (reported: 10411, 10414). Throws Errors::typeNotSetted without a type, before anything else. Deletes the
    /// side's earlier video. `completion` runs once per delivered side, on the main queue, with
    /// the image as the screen delivered it; the step keeps it upright as JPEG.
    std::shared_ptr<IDCaptureView> start(int stepId, Completion completion);

    /// Uploads the kept sides, their videos, the chip data and the device and location records.
    /// Completes exactly once: false without sending when the side count is wrong (one 10404,
    /// sides kept) or there is no customer id (one 10600 "Missing profile ID"); false after server
    /// errors (reported once, everything kept for a retry); otherwise the server's success
    /// value, and once the server accepted them the sent sides, flags, chip data and side videos
    /// are dropped (a side or video captured again meanwhile stays).
    void upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion);

    /// Sends the MRZ side (1 for a type holding "ID", else 0) to the server's MRZ reader. `cb` is
    /// called exactly once: API v2 with the server's document id; with none on every failure
    /// (errors reported once: 10600 "id_error" for a missing side or customer, the server's as
    /// "NFC_error"). On API v1 the MRZ goes to the facade's mrzInfoDelegate and `cb` gets none.
    /// Without a type nothing is sent and `cb` gets none.
    void getMrz(MrzCallback cb);

    /// Reads the chip through the NFC step with the host's access data and keeps the chip data
    /// for the next upload. `completion` runs exactly once: true when chip data was read and
    /// kept; false without a type, when the NFC step had nothing (it reports its own errors), or
    /// when a read is already running. A failed read keeps earlier chip data.
    void startNFC(const NviModel& nvi, NFCCompletion completion);

    /// Passes the NFC progress glyphs to the NFC step (which may refuse either).
    void setNfcIcons(const std::string& newReadIcon, const std::string& newBlankIcon);

    /// What the screen's delivery does: keeps the side upright as JPEG under `stepId` with its
    /// cropped flag (a side that cannot be encoded is not kept). Exposed for tests.
    void sideCaptured(int stepId, const platform::Image& image, bool cropped);
    /// The kept chip data (tests and diagnostics).
    std::optional<NFCRequest> nfcData() const;
    /// The number of kept sides.
    std::size_t sideCount() const;
    /// The step's service holder (fixed at creation; tests replace its implementation).
    std::shared_ptr<KyrelService> service() const;
    /// The video file of a side in the caches folder (none without a caches folder).
    static std::optional<std::filesystem::path> videoFile(int stepId);

    /// Tests only: back to the initial state, service rebuilt from the current API version; the
    /// side videos are removed.
    void resetForTesting();

  private:
    IDCapture();

    mutable std::mutex mutex_;
    int reqPhotoNumber_ = 2;
    std::int64_t currentAttempt_ = 0;
    DocImage imgSession_;
    std::string docID_;
    std::shared_ptr<KyrelService> service_;
    std::optional<std::string> type_;
    std::int64_t timeout_ = 30;
    std::map<int, bool> isCropped_;
    std::optional<NFCRequest> nfcData_;
    bool videoRecording_ = false;
    bool hologramDetection_ = false;
    bool enableMRZReader_ = false;
    bool nfcRunning_ = false;
};

}  // namespace kyrel
