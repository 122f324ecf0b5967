/*
 * Builds the SDK's own error records, one function per code of the header's table, and gives
 * KyrelError and APIError their JSON keys. Fixed-message builders take their text from ErrorText,
 * builders given a reason append it to a fixed prefix, and nfcReaderError looks its code up by the
 * reader's description.
 */
#include "kyrel/model/KyrelError.h"

#include <array>
#include <utility>

#include "kyrel/base/JsonCodec.h"

namespace kyrel::KyrelErrorFactory {

namespace {
// Copies the view into an owned message, so a temporary or constant view can be passed.
KyrelError make(int code, std::string_view message) {
    return KyrelError(code, std::string(message));
}
}  // namespace

// The nine texts are matched case-sensitively and in full. For example, "Tag connection lost"
// gives 10008, but "tag connection lost" gives 10009.
KyrelError nfcReaderError(std::string_view description) {
    // Compared exactly and in this order; the first equal text gives the code.
    static constexpr std::array<std::pair<std::string_view, int>, 9> table{{
        {"UserCanceled", ErrorCode::nfcUserCanceled},
        {"InvalidMRZKey", ErrorCode::nfcInvalidMRZKey},
        {"ConnectionError", ErrorCode::nfcConnectionError},
        {"TagNotValid", ErrorCode::nfcTagNotValid},
        {"UnexpectedError", ErrorCode::nfcUnexpectedError},
        {"MoreThanOneTagFound", ErrorCode::nfcMoreThanOneTagFound},
        {"Tag connection lost", ErrorCode::nfcTagConnectionLost},
        {"Tag response error / no response", ErrorCode::nfcTagResponseError},
        {"Security status not satisfied", ErrorCode::nfcSecurityStatusNotSatisfied},
    }};
    for (const auto& [text, code] : table) {
        if (text == description) return make(code, description);
    }
    // Any text not in the table, the empty one included, keeps its description as the message
    // under nfcOtherReaderError.
    return make(ErrorCode::nfcOtherReaderError, description);
}

KyrelError onlyAvailableForApiV2() {
    return make(ErrorCode::onlyAvailableForApiV2, ErrorText::onlyAvailableForApiV2);
}

KyrelError noConfigurationLoaded() {
    return make(ErrorCode::noConfigurationLoaded, ErrorText::noConfigurationLoaded);
}

// For example, 2 stored images gives the prefix followed by "2".
KyrelError imageCount(std::size_t storedImages) {
    return make(ErrorCode::imageCount,
                std::string(ErrorText::imageCountPrefix) + std::to_string(storedImages));
}

// The message is present but empty, so what() returns "" just as it would with no message.
KyrelError idCaptureNfcFailed() {
    return make(ErrorCode::idCaptureNfcFailed, "");
}

KyrelError idCaptureCameraUnavailable(std::string_view why) {
    return KyrelError(ErrorCode::idCaptureCameraUnavailable, "Camera unavailable: " + std::string(why));
}

KyrelError idCaptureSetupFailed(std::string_view why) {
    return KyrelError(ErrorCode::idCaptureSetupFailed, "ID capture screen cannot be set up: " + std::string(why));
}

KyrelError hologramCheckUnavailable(std::string_view why) {
    return KyrelError(ErrorCode::hologramCheckUnavailable, "Hologram check unavailable: " + std::string(why));
}

KyrelError screenResourcesUnavailable(std::string_view why) {
    return KyrelError(ErrorCode::screenResourcesUnavailable, "Screen resources unavailable: " + std::string(why));
}

KyrelError sessionVideoUnfinished() {
    return make(ErrorCode::sessionVideoUnfinished, ErrorText::sessionVideoUnfinished);
}

KyrelError cameraPermission() {
    return make(ErrorCode::cameraPermission, ErrorText::cameraPermission);
}

KyrelError mrzFieldsUnreadable() {
    return make(ErrorCode::mrzFieldsUnreadable, ErrorText::mrzFieldsUnreadable);
}

KyrelError decoding(std::string description) {
    return KyrelError(ErrorCode::decoding, std::move(description));
}

KyrelError missingProfileId() {
    return make(ErrorCode::missingProfileId, ErrorText::missingProfileId);
}

// Shares code 10600 with missingProfileId, so only the message tells them apart. For example,
// pageKey 1 gives "Capture 1 mrz side first".
KyrelError mrzSideNotCaptured(int pageKey) {
    return make(ErrorCode::mrzSideNotCaptured, "Capture " + std::to_string(pageKey) + " mrz side first");
}

KyrelError sslCertificateFormat() {
    return make(ErrorCode::sslCertificateFormat, ErrorText::sslCertificateFormat);
}

KyrelError faceObservationFailed() {
    return make(ErrorCode::faceObservationFailed, ErrorText::faceObservationFailed);
}

KyrelError faceLandmarksFailed(std::string description) {
    return KyrelError(ErrorCode::faceLandmarksFailed, std::move(description));
}

KyrelError missingBioLoginParameter(std::string_view name) {
    return KyrelError(ErrorCode::bioLoginParameterMissing, "Missing bio login parameter: " + std::string(name));
}

// Uses 10501, the same value as ErrorCode::decoding.
KyrelError connectionError() {
    return make(ErrorCode::networkConnection, ErrorText::networkConnection);
}

}  // namespace kyrel::KyrelErrorFactory

// Both members are optional, so an error record decodes even when either key is missing.
KYREL_JSON_FIELDS(kyrel::KyrelError, field("error_code", &KyrelError::error_code),
                  field("error_message", &KyrelError::error_message))

KYREL_JSON_FIELDS(kyrel::APIError, field("messageCode", &APIError::messageCode))
