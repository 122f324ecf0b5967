#pragma once
// The NFC step: reads the chip of an electronic passport or ID card with the access key of the
// document's MRZ and hands back what the server needs from it, the chip's MRZ text and the
// holder's face photo (`NFCRequest`). It can upload that as a document upload itself, or the ID
// capture step carries it in its own upload.
//
//   auto& nfc = Kyrel::scanNFC();
//   nfc.setType("XXX_ID_0");
//   nfc.start(NviModel(mrz), [](std::optional<NFCRequest> chip) { ... });
//   nfc.upload(std::nullopt, [](std::optional<bool> ok) { ... });
//
// Tags come from the platform's tag driver (PC/SC unless the host installed another,
// NFCTagDriverSetting). Passive authentication checks the document signer against the
// trust-anchor file "Turkish_ID.pem" of the SDK's resource bundle when the bundle holds one.
// The authentication outcomes never change the step's result: they stay in the reader's
// passport model, and the step logs a one-line verdict of them (no personal data).
//
// Threads: every call may come from any thread; the step's state is guarded, and no host
// callback is made under its lock. Errors go to the facade delegate's onError with type
// "NFC_error" (codes 10001..10011 by the reader's error case, see KyrelError.h).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kyrel/config/AppConfigModel.h"
#include "kyrel/core/DocImage.h"
#include "kyrel/core/NviModel.h"
#include "kyrel/model/KyrelError.h"
#include "kyrel/model/NFCRequest.h"
#include "kyrel/platform/device/Location.h"
#include "kyrel/platform/media/Image.h"

namespace kyrel {

class KyrelService;

namespace nfc {
class ChipReaderError;
class NFCPassportModel;
class PassportReader;
}  // namespace nfc

class ScanNFC {
  public:
    using StartCompletion = std::function<void(std::optional<NFCRequest>)>;
    using UploadCompletion = std::function<void(std::optional<bool>)>;

    /// The one NFC step, created on first use (its service follows the API version held in
    /// ClientUtility at that moment) and never destroyed.
    static ScanNFC& sharedInstance();

    /// The document-version type code that `start` looks up in the app configuration.
    void setType(std::string type);
    std::optional<std::string> type() const;

    /// The glyphs of the NFC sheet's progress bar. Each is taken only when it is one symbol
    /// character outside ASCII (an emoji); a refused glyph leaves that one unchanged.
    ScanNFC& setIcons(const std::string& newReadIcon, const std::string& newBlankIcon);

    /// Reads the chip. Throws Errors::typeNotSetted, before anything else, when no type is set.
    /// Otherwise `completion` is called exactly once: with the chip data, or with none when no
    /// configuration is loaded yet (it is then requested), no document version has the type,
    /// the access data lacks a part (10002), the read fails (its code), the chip holds no face
    /// image, or another read of this step is still running (that read is left intact). It is
    /// called on the reader's thread, or on the caller's before `start` returns for the failures
    /// found before any session; onError comes before it, once, and only with a delegate set.
    void start(const NviModel& nviData, StartCompletion completion);
    /// True from an accepted start until its completion has been called.
    bool isReading() const;

    /// Uploads the last read (its chip data and face photo) as a document upload. Completes
    /// false without sending when no read succeeded yet, or when there is no customer id
    /// (then one onError 10600 "Missing profile ID"). The photo stays until the server has
    /// accepted it, so a failed upload can be retried. Server errors: completion false, then
    /// onError with the server's list. The completion runs on the network layer's thread, or
    /// on the caller's for a request that is not sent.
    void upload(const std::optional<platform::CLLocation>& location, UploadCompletion completion);

    /// The code and message of a failed read: by the error's case, the status text only for a
    /// status-word error (and for a platform transceive failure the reader wraps), the message
    /// the error's description through the host's translation. Exposed for tests.
    static KyrelError errorFor(const nfc::ChipReaderError& error);

    /// The step's service holder (fixed at creation; tests replace its implementation).
    std::shared_ptr<KyrelService> service() const;

    /// Tests only: forgets the type, the last read and the service (rebuilt from the current
    /// API version).
    void resetForTesting();

  private:
    ScanNFC();
    struct Read;
    void finishRead(const std::shared_ptr<Read>& read, std::shared_ptr<nfc::NFCPassportModel> model,
                    std::optional<nfc::ChipReaderError> error);
    void endRead(const std::shared_ptr<Read>& read, std::optional<NFCRequest> result,
                 std::optional<KyrelError> error);

    mutable std::mutex mutex_;
    std::shared_ptr<KyrelService> service_;
    DocImage imgSession_;
    std::optional<DocumentVersion> documentVersion_;
    std::optional<platform::Image> nfcPortraitPhoto_;
    std::optional<std::string> mrzValue_;
    long currentAttempt_ = 0;
    std::optional<std::string> type_;
    std::shared_ptr<Read> running_;
};

}  // namespace kyrel
