#pragma once
// The SDK's error record and the table of the codes the SDK raises itself.
//
// A KyrelError is the element of every error list handed to the host. The SDK builds each
// one from a row of the table below; the network layer copies its own codes unchanged.
// Codes are unique only together with their delivery channel (the error type text of
// `onError(type:error:)`, or the operation that throws or returns it).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Json.h"

namespace kyrel {

struct KyrelError : std::exception {
    std::optional<std::int64_t> error_code;
    std::optional<std::string> error_message;

    KyrelError() = default;
    KyrelError(std::optional<std::int64_t> code, std::optional<std::string> message)
        : error_code(code), error_message(std::move(message)) {}

    /// The message, or the empty text when there is none.
    const char* what() const noexcept override { return error_message ? error_message->c_str() : ""; }

    bool operator==(const KyrelError& other) const {
        return error_code == other.error_code && error_message == other.error_message;
    }
};

using KyrelErrors = std::vector<KyrelError>;

/// Declared for hosts; the SDK neither builds nor reads these two records.
struct APIError {
    std::string messageCode;  // JSON "messageCode", required
    bool operator==(const APIError&) const = default;
};

struct BPError {
    std::optional<std::string> message;
    std::optional<std::string> messageCode;
    std::optional<APIError> userInfo;
    bool operator==(const BPError&) const = default;
};

/// The error type texts passed to `onError(type:error:)`.
namespace ErrorType {
inline constexpr std::string_view id = "id_error";
inline constexpr std::string_view selfie = "selfie_error";
inline constexpr std::string_view document = "document_error";
inline constexpr std::string_view signature = "signature_error";
inline constexpr std::string_view nfc = "NFC_error";
inline constexpr std::string_view biologin = "biologin_error";
inline constexpr std::string_view otp = "OTP_error";
inline constexpr std::string_view customer = "customer_error";
inline constexpr std::string_view permission = "Permission";
inline constexpr std::string_view mrzResult = "mrz_result";
}  // namespace ErrorType

/// Codes the SDK raises itself (10005 is not used).
namespace ErrorCode {
inline constexpr int nfcUserCanceled = 10001;
inline constexpr int nfcInvalidMRZKey = 10002;
inline constexpr int nfcConnectionError = 10003;
inline constexpr int nfcTagNotValid = 10004;
inline constexpr int nfcUnexpectedError = 10006;
inline constexpr int nfcMoreThanOneTagFound = 10007;
inline constexpr int nfcTagConnectionLost = 10008;
inline constexpr int nfcOtherReaderError = 10009;
inline constexpr int nfcTagResponseError = 10010;
inline constexpr int nfcSecurityStatusNotSatisfied = 10011;
inline constexpr int onlyAvailableForApiV2 = 10028;
inline constexpr int noConfigurationLoaded = 10400;
inline constexpr int imageCount = 10404;
inline constexpr int idCaptureNfcFailed = 10405;
// The ID capture screen has no usable back camera (none found, or it would not open). What to
// do: let the user retry on a device whose back camera works.
inline constexpr int idCaptureCameraUnavailable = 10410;
// The ID capture screen cannot be set up: the document version lacks a positive aspect ratio.
// What to do: fix the app configuration; retrying does not help.
inline constexpr int idCaptureSetupFailed = 10411;
// The host asked for the hologram check and the ID card's front needs it, but the hologram model
// is missing from the resource bundle or does not load: the screen captures nothing (no side is
// taken unchecked). What to do: end the step, or start it again with hologram detection off, or
// install a bundle that holds the model.
inline constexpr int hologramCheckUnavailable = 10412;
// The session video of the upload is still being written after the bounded wait: nothing was
// sent, the photo and the video stay. What to do: retry the upload a little later.
inline constexpr int sessionVideoUnfinished = 10413;
// A step's screen cannot be shown: its layout (or the resource bundle itself) cannot be loaded, so
// the step hands out no view (under the step's own error type: "id_error", "selfie_error",
// "document_error", "signature_error", "biologin_error"). What to do: install the resource bundle
// beside the library (<prefix>/share/kyrel/Kyrel.bundle) or point
// kyrel::platform::ResourceBundle::setLocation at a copy of it, then start the step again.
inline constexpr int screenResourcesUnavailable = 10414;
inline constexpr int cameraPermission = 10406;
inline constexpr int mrzFieldsUnreadable = 10407;
// The bio-login upload lacks a parameter. What to do: set the parameters (BioLoginBuilder::build
// or BioLogin::setParams) before uploading.
inline constexpr int bioLoginParameterMissing = 10408;
inline constexpr int decoding = 10501;
inline constexpr int missingProfileId = 10600;
inline constexpr int mrzSideNotCaptured = 10600;
inline constexpr int sslCertificateFormat = 10604;
// "Server URL must be an https address": a password or token would go to an address that is not
// https:// (wss:// for the push channel), or over plain http:// (ws://) to a host other than this
// machine. Nothing was sent. It reaches the host through the completion of a start (before
// initKyrel returns) or of any request, and as the push channel's close code. What to do: give
// the server's https:// address (http:// only for a test server on loopback). Not 10605, which a
// start gives for a customer token that does not decode.
inline constexpr int insecureServerAddress = 10609;
inline constexpr int faceObservationFailed = 10701;
inline constexpr int faceLandmarksFailed = 10702;

/// Codes of the network layer that reach the host unchanged.
inline constexpr int networkUnexpected = 10001;
inline constexpr int networkConnection = 10501;
inline constexpr int networkCancelled = 10502;
}  // namespace ErrorCode

/// The messages of the table, exactly as the host sees them.
namespace ErrorText {
inline constexpr std::string_view onlyAvailableForApiV2 = "This method is only available for APIv2";
inline constexpr std::string_view noConfigurationLoaded = "No configuration loaded";
inline constexpr std::string_view imageCountPrefix =
    "image count does not meet of minimum number of required images = ";
inline constexpr std::string_view cameraPermission = "Camera permission not granted";
inline constexpr std::string_view mrzFieldsUnreadable = "Mrz fields cant read correctly";
inline constexpr std::string_view missingProfileId = "Missing profile ID";
inline constexpr std::string_view sslCertificateFormat =
    "SSL certificate format error. Use .cer or .der format";
inline constexpr std::string_view insecureServerAddress = "Server URL must be an https address";
inline constexpr std::string_view faceObservationFailed = "faceObservation failed";
inline constexpr std::string_view sessionVideoUnfinished = "Session video not finished";
inline constexpr std::string_view networkUnexpected = "unexpected error";
inline constexpr std::string_view networkConnection = "Connection Error";
}  // namespace ErrorText

/// Builders, one per row of the code table.
namespace KyrelErrorFactory {

/// NFC step: maps a chip-reader failure by its description (10001..10011, 10009 for any other
/// text). The message is the description itself.
KyrelError nfcReaderError(std::string_view description);

/// 10028: an API v1 session was asked for an operation that exists on API v2 only.
KyrelError onlyAvailableForApiV2();

/// 10400: no app configuration is held.
KyrelError noConfigurationLoaded();

/// 10404: a step's upload found `storedImages` images where it needs another number.
KyrelError imageCount(std::size_t storedImages);

/// 10405: the ID capture step's chip reading failed (empty message).
KyrelError idCaptureNfcFailed();

/// 10410 "Camera unavailable: <why>": the ID capture screen's back camera cannot run.
KyrelError idCaptureCameraUnavailable(std::string_view why);

/// 10411 "ID capture screen cannot be set up: <why>".
KyrelError idCaptureSetupFailed(std::string_view why);

/// 10412 "Hologram check unavailable: <why>": the ID capture screen cannot check the hologram
/// the host asked for, so it captures nothing.
KyrelError hologramCheckUnavailable(std::string_view why);

/// 10413 "Session video not finished": an upload found its session video still being written
/// and sent nothing.
KyrelError sessionVideoUnfinished();

/// 10414 "Screen resources unavailable: <why>": a step's screen cannot load its layout.
KyrelError screenResourcesUnavailable(std::string_view why);

/// 10406: the camera may not be used.
KyrelError cameraPermission();

/// 10407: a pushed MRZ result carried no MRZ data.
KyrelError mrzFieldsUnreadable();

/// 10408 "Missing bio login parameter: <name>": the bio-login upload lacks that parameter.
KyrelError missingBioLoginParameter(std::string_view name);

/// 10501: a pushed MRZ result failed to decode; the message describes the decoding error.
KyrelError decoding(std::string description);

/// 10600: the customer record to update has no id.
KyrelError missingProfileId();

/// 10600: the server MRZ was asked for before the page carrying the MRZ was captured.
KyrelError mrzSideNotCaptured(int pageKey);

/// 10604: the pinning certificate is not DER.
KyrelError sslCertificateFormat();

/// 10701: face detection found no face.
KyrelError faceObservationFailed();

/// 10702: the face detection beneath the landmarks routine failed.
KyrelError faceLandmarksFailed(std::string description);

/// 10501 "Connection Error": any failure of a request that is not a network error.
KyrelError connectionError();

}  // namespace KyrelErrorFactory

}  // namespace kyrel

// JSON: {"error_code": integer, "error_message": text}, both optional.
KYREL_JSON_RECORD(kyrel::KyrelError);
// JSON: {"messageCode": text}, required.
KYREL_JSON_RECORD(kyrel::APIError);
