/*
 * Builds the texts of the chip-side errors and sends them through one process-wide, replaceable
 * translation hook. A ChipReaderError is made either by the single-case constructor, for cases
 * without values, or by a static factory that fills in the carried values and only then caches
 * value() into what_. errorDescription() on all three error types passes the composed English text
 * as the key to localizedErrorText. That function reads the localizer installed by
 * setErrorLocalizer under a mutex. Unknown(const std::exception&) turns any of these types into a
 * wrapped Unknown case by its localized description.
 */
#include "kyrel/chip/ChipReaderError.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kyrel::nfc {

namespace {
// Shared by setErrorLocalizer and localizedErrorText. The mutex guards only the swap and copy of
// the pointer, never the call into the localizer itself.
struct LocalizerState {
    std::mutex mutex;
    std::shared_ptr<const ErrorLocalizer> localizer;
};
LocalizerState& localizerState() {
    // Allocated once and never deleted, so it is never destroyed and stays usable even from code
    // that runs during static destruction. The function-local static makes its first creation
    // thread-safe.
    static auto* s = new LocalizerState;
    return *s;
}

// Prints uppercase hex with at least two digits and never truncates: 5 gives "05", 0x6A gives
// "6A", 0x100 gives "100".
std::string hex02(std::int64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02llX", static_cast<unsigned long long>(v));
    return buffer;
}

// Lists the cases whose text is built from carried values. They can only be made through the
// factories, and the single-case constructor rejects them.
bool carriesValues(ChipReaderError::Case c) {
    using C = ChipReaderError::Case;
    return c == C::ResponseError || c == C::InvalidResponse || c == C::PACEError ||
           c == C::InvalidDataPassed || c == C::NotYetSupported || c == C::Unknown;
}
}  // namespace

// An empty function clears the hook. Otherwise it is moved into a shared_ptr, so a reader that
// already copied the old pointer can keep using it after the replacement.
void setErrorLocalizer(ErrorLocalizer localizer) {
    std::lock_guard lock(localizerState().mutex);
    localizerState().localizer =
        localizer ? std::make_shared<const ErrorLocalizer>(std::move(localizer)) : nullptr;
}

std::string localizedErrorText(const std::string& key) {
    std::shared_ptr<const ErrorLocalizer> localizer;
    {
        std::lock_guard lock(localizerState().mutex);
        // The pointer is copied under the lock and called only after the lock is released. So a
        // concurrent replacement cannot destroy the function mid-call, and a localizer that itself
        // calls setErrorLocalizer does not deadlock.
        localizer = localizerState().localizer;
    }
    if (!localizer) return key;
    std::string translated = (*localizer)(key);
    // An empty translation counts as no entry, so the English key is returned: a localizer that
    // only knows "UserCanceled" leaves "InvalidMRZKey" unchanged.
    return translated.empty() ? key : translated;
}

ChipReaderError::ChipReaderError(Case c) : case_(c) {
    if (carriesValues(c)) throw std::invalid_argument("ChipReaderError case needs values");
    // For the cases that pass the check, value() falls back to caseName, so what() of
    // ChipReaderError(Case::UserCanceled) is "UserCanceled".
    what_ = value();
}

// Leaves what_ empty; each factory below sets what_ itself once its values are filled in.
ChipReaderError::ChipReaderError(Case c, std::string text, std::string text2)
    : case_(c), text_(std::move(text)), text2_(std::move(text2)) {}

ChipReaderError ChipReaderError::ResponseError(std::string text, std::uint8_t sw1, std::uint8_t sw2) {
    ChipReaderError e(Case::ResponseError, std::move(text), {});
    e.sw1_ = sw1;
    e.sw2_ = sw2;
    // what_ is built only after sw1_ and sw2_ are set. The ResponseError text is just text_; the
    // status words appear only in printedForm.
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::InvalidResponse(std::string dataGroupName, std::int64_t expectedTag,
                                                 std::int64_t actualTag) {
    ChipReaderError e(Case::InvalidResponse, std::move(dataGroupName), {});
    // The tags must be stored before value() runs, because the text formats them: ("DG1", 0x61,
    // 0x6A) gives "InvalidResponse in DG1. Expected: 61 Actual: 6A".
    e.expected_ = expectedTag;
    e.actual_ = actualTag;
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::PACEError(std::string step, std::string reason) {
    ChipReaderError e(Case::PACEError, std::move(step), std::move(reason));
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::InvalidDataPassed(std::string text) {
    ChipReaderError e(Case::InvalidDataPassed, std::move(text), {});
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::NotYetSupported(std::string text) {
    ChipReaderError e(Case::NotYetSupported, std::move(text), {});
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::Unknown(std::string wrappedDescription) {
    ChipReaderError e(Case::Unknown, std::move(wrappedDescription), {});
    e.what_ = e.value();
    return e;
}

ChipReaderError ChipReaderError::Unknown(const std::exception& wrapped) {
    // Each known type is wrapped by its errorDescription, so an installed localizer applies. With
    // no localizer, a ChipReaderError(UserCanceled) gives "Unknown error: UserCanceled". Any other
    // exception falls back to what().
    if (auto* chip = dynamic_cast<const ChipReaderError*>(&wrapped)) return Unknown(chip->errorDescription());
    if (auto* ssl = dynamic_cast<const OpenSSLError*>(&wrapped)) return Unknown(ssl->errorDescription());
    if (auto* pa = dynamic_cast<const PassiveAuthenticationError*>(&wrapped))
        return Unknown(pa->errorDescription());
    return Unknown(std::string(wrapped.what()));
}

std::string ChipReaderError::caseName(Case c) {
    switch (c) {
        case Case::ResponseError:
            return "ResponseError";
        case Case::InvalidResponse:
            return "InvalidResponse";
        case Case::PACEError:
            return "PACEError";
        case Case::InvalidDataPassed:
            return "InvalidDataPassed";
        case Case::NotYetSupported:
            return "NotYetSupported";
        case Case::Unknown:
            return "Unknown";
        case Case::UnexpectedError:
            return "UnexpectedError";
        case Case::NFCNotSupported:
            return "NFCNotSupported";
        case Case::NoConnectedTag:
            return "NoConnectedTag";
        case Case::D087Malformed:
            return "D087Malformed";
        case Case::InvalidResponseChecksum:
            return "InvalidResponseChecksum";
        case Case::MissingMandatoryFields:
            return "MissingMandatoryFields";
        case Case::CannotDecodeASN1Length:
            return "CannotDecodeASN1Length";
        case Case::InvalidASN1Value:
            return "InvalidASN1Value";
        case Case::UnableToProtectAPDU:
            return "UnableToProtectAPDU";
        case Case::UnableToUnprotectAPDU:
            return "UnableToUnprotectAPDU";
        case Case::UnsupportedDataGroup:
            return "UnsupportedDataGroup";
        case Case::DataGroupNotRead:
            return "DataGroupNotRead";
        case Case::UnknownTag:
            return "UnknownTag";
        case Case::UnknownImageFormat:
            return "UnknownImageFormat";
        case Case::NotImplemented:
            return "NotImplemented";
        case Case::TagNotValid:
            return "TagNotValid";
        case Case::ConnectionError:
            return "ConnectionError";
        case Case::UserCanceled:
            return "UserCanceled";
        case Case::InvalidMRZKey:
            return "InvalidMRZKey";
        case Case::MoreThanOneTagFound:
            return "MoreThanOneTagFound";
        case Case::InvalidHashAlgorithmSpecified:
            return "InvalidHashAlgorithmSpecified";
        case Case::UnsupportedCipherAlgorithm:
            return "UnsupportedCipherAlgorithm";
        case Case::UnsupportedMappingType:
            return "UnsupportedMappingType";
        case Case::ChipAuthenticationFailed:
            return "ChipAuthenticationFailed";
    }
    // Reached only for a Case value outside the enumerators, since each named case returns inside
    // the switch.
    return "UnexpectedError";
}

std::string ChipReaderError::value() const {
    switch (case_) {
        case Case::ResponseError:
            return text_;
        case Case::InvalidResponse:
            return "InvalidResponse in " + text_ + ". Expected: " + hex02(expected_) +
                   " Actual: " + hex02(actual_);
        case Case::PACEError:
            // PACEError("Step2GM", "r") gives "PACEError (Step2GM) - r". An empty step and reason
            // still leave "PACEError () - ".
            return "PACEError (" + text_ + ") - " + text2_;
        case Case::InvalidDataPassed:
            return "Invalid data passed - " + text_;
        case Case::NotYetSupported:
            return "Not yet supported - " + text_;
        case Case::Unknown:
            return "Unknown error: " + text_;
        default:
            // Each case without values reports its own enumerator name as its English text, and
            // that name is also its localization key.
            return caseName(case_);
    }
}

std::string ChipReaderError::errorDescription() const {
    // The English text is used as the lookup key, so value() stays the same whatever localizer is
    // installed.
    return localizedErrorText(value());
}

std::string ChipReaderError::printedForm() const {
    const std::string name = caseName(case_);
    switch (case_) {
        case Case::ResponseError:
            // Status words and tags are printed in decimal here, unlike in value():
            // ResponseError("x", 0x6A, 0x82) prints as ResponseError("x", 106, 130).
            return name + "(\"" + text_ + "\", " + std::to_string(sw1_) + ", " + std::to_string(sw2_) + ")";
        case Case::InvalidResponse:
            return name + "(dataGroupId: " + text_ + ", expectedTag: " + std::to_string(expected_) +
                   ", actualTag: " + std::to_string(actual_) + ")";
        case Case::PACEError:
            return name + "(\"" + text_ + "\", \"" + text2_ + "\")";
        case Case::InvalidDataPassed:
        case Case::NotYetSupported:
        case Case::Unknown:
            return name + "(\"" + text_ + "\")";
        default:
            return name;
    }
}

OpenSSLError::OpenSSLError(Case c, std::string detail)
    : case_(c), detail_(std::move(detail)), what_(text()) {}

std::string OpenSSLError::text() const {
    switch (case_) {
        case Case::UnableToGetX509CertificateFromPKCS7:
            return "Unable to read the SOD PKCS7 Certificate. " + detail_;
        case Case::UnableToVerifyX509CertificateForSOD:
            return "Unable to verify the SOD X509 certificate. " + detail_;
        case Case::VerifyAndReturnSODEncapsulatedData:
            return "Unable to verify the SOD Datagroup hashes. " + detail_;
        case Case::UnableToReadECPublicKey:
            return "Unable to read ECDSA Public key  " + detail_ + "!";
        case Case::UnableToExtractSignedDataFromPKCS7:
            return "Unable to extract Signer data from PKCS7  " + detail_ + "!";
        case Case::VerifySignedAttributes:
            return "Unable to Verify the SOD SignedAttributes  " + detail_ + "!";
        case Case::UnableToParseASN1:
            return "Unable to parse ASN1  " + detail_ + "!";
        case Case::UnableToDecryptRSASignature:
            return "DatUnable to decrypt RSA Signature " + detail_ + "!";
    }
    // Fallback for a case value outside the enumerators: the detail alone.
    return detail_;
}

std::string OpenSSLError::errorDescription() const {
    return localizedErrorText(text());
}

PassiveAuthenticationError::PassiveAuthenticationError(Case c, std::string detail)
    : case_(c), detail_(std::move(detail)), what_(text()) {}

std::string PassiveAuthenticationError::text() const {
    switch (case_) {
        case Case::UnableToParseSODHashes:
            return "Unable to parse the SOD Datagroup hashes. " + detail_;
        case Case::InvalidDataGroupHash:
            return "DataGroup hash not present or didn't match  " + detail_ + "!";
        case Case::SODMissing:
            return "DataGroup SOD not present or not read  " + detail_ + "!";
    }
    // Fallback for a case value outside the enumerators: the detail alone.
    return detail_;
}

std::string PassiveAuthenticationError::errorDescription() const {
    return localizedErrorText(text());
}

}  // namespace kyrel::nfc
