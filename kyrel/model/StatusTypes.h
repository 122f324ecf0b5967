#pragma once
// Raw-value enumerations of the public interface: rule and profile statuses, document type
// codes, capture sides, accepted file types and API versions.
//
// Each has `rawValue(e)` and `fromRawValue<E>(text)`; the latter compares exactly and
// case-sensitively and gives no value for anything outside the table. Equality and hashing
// come with `enum class`.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kyrel {

/// The status of one KYC rule; its JSON form is the text itself.
enum class DocumentStatus {
    NOT_UPLOADED,
    PENDING_REVIEW,
    PROCESSING,
    REJECTED,
    AUTOMATICALLY_REJECTED,
    APPROVED
};

/// The status of a customer profile; the texts use spaces where the case names use underscores.
enum class ProfileStatus {
    CREATED,
    INCOMPLETE,
    TEMPORARY_APPROVAL_EXPIRED,
    TEMPORARILY_APPROVED,
    BLACKLISTED,
    PENDING_APPROVAL,
    PENDING_UPLOAD,
    PENDING_REVIEW,
    REJECTED,
    APPROVED,
    INACTIVE,
};

/// Document type codes a host passes to the steps' `setType`.
enum class DocumentTypes {
    Selfie,
    TurkishIdOld,
    TurkishIdNew,
    TurkishPassportOld,
    TurkishPassportNew,
    TurkishDrivingLicenceNew,
    TurkishDrivingLicenceOld,
    GenericDrivingLicence,
    GenericId,
    NFCDocument,
};

/// Document sides (integer raw values).
enum class steps { front = 0, back = 1 };

/// MIME types a host may upload as files.
enum class acceptedFileTypes { jpg, png, bmp, webp, pdf };

enum class ApiVersions { v1, v2 };

namespace detail {

template <typename E>
struct RawTable;

template <typename E, std::size_t N>
using TextTable = std::array<std::pair<E, std::string_view>, N>;

template <>
struct RawTable<DocumentStatus> {
    static constexpr TextTable<DocumentStatus, 6> rows{{
        {DocumentStatus::NOT_UPLOADED, "NOT_UPLOADED"},
        {DocumentStatus::PENDING_REVIEW, "PENDING_REVIEW"},
        {DocumentStatus::PROCESSING, "PROCESSING"},
        {DocumentStatus::REJECTED, "REJECTED"},
        {DocumentStatus::AUTOMATICALLY_REJECTED, "AUTOMATICALLY_REJECTED"},
        {DocumentStatus::APPROVED, "APPROVED"},
    }};
};

template <>
struct RawTable<ProfileStatus> {
    static constexpr TextTable<ProfileStatus, 11> rows{{
        {ProfileStatus::CREATED, "CREATED"},
        {ProfileStatus::INCOMPLETE, "INCOMPLETE"},
        {ProfileStatus::TEMPORARY_APPROVAL_EXPIRED, "TEMPORARY APPROVAL EXPIRED"},
        {ProfileStatus::TEMPORARILY_APPROVED, "TEMPORARILY APPROVED"},
        {ProfileStatus::BLACKLISTED, "BLACKLISTED"},
        {ProfileStatus::PENDING_APPROVAL, "PENDING APPROVAL"},
        {ProfileStatus::PENDING_UPLOAD, "PENDING UPLOAD"},
        {ProfileStatus::PENDING_REVIEW, "PENDING REVIEW"},
        {ProfileStatus::REJECTED, "REJECTED"},
        {ProfileStatus::APPROVED, "APPROVED"},
        {ProfileStatus::INACTIVE, "INACTIVE"},
    }};
};

template <>
struct RawTable<DocumentTypes> {
    // The driving-licence codes run the other way from the identity-card and passport codes.
    static constexpr TextTable<DocumentTypes, 10> rows{{
        {DocumentTypes::Selfie, "XXX_SE_0"},
        {DocumentTypes::TurkishIdOld, "TUR_ID_0"},
        {DocumentTypes::TurkishIdNew, "TUR_ID_1"},
        {DocumentTypes::TurkishPassportOld, "TUR_PA_0"},
        {DocumentTypes::TurkishPassportNew, "TUR_PA_1"},
        {DocumentTypes::TurkishDrivingLicenceNew, "TUR_DL_0"},
        {DocumentTypes::TurkishDrivingLicenceOld, "TUR_DL_1"},
        {DocumentTypes::GenericDrivingLicence, "XXX_DL_0"},
        {DocumentTypes::GenericId, "XXX_ID_0"},
        {DocumentTypes::NFCDocument, "XXX_NF_0"},
    }};
};

template <>
struct RawTable<acceptedFileTypes> {
    static constexpr TextTable<acceptedFileTypes, 5> rows{{
        {acceptedFileTypes::jpg, "image/jpeg"},
        {acceptedFileTypes::png, "image/png"},
        {acceptedFileTypes::bmp, "image/bmp"},
        {acceptedFileTypes::webp, "image/webp"},
        {acceptedFileTypes::pdf, "application/pdf"},
    }};
};

template <>
struct RawTable<ApiVersions> {
    static constexpr TextTable<ApiVersions, 2> rows{{
        {ApiVersions::v1, "v1"},
        {ApiVersions::v2, "v2"},
    }};
};

}  // namespace detail

/// The text of a case.
template <typename E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [e, text] : detail::RawTable<E>::rows) {
        if (e == value) return text;
    }
    return {};
}

/// The case of a text, or no value for a text outside the table.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [e, t] : detail::RawTable<E>::rows) {
        if (t == text) return e;
    }
    return std::nullopt;
}

/// The JSON codec's form of the lookup: false for a text outside the table. With `rawValue`
/// it makes these enumerations code in JSON as their text (DocumentStatus, ProfileStatus).
template <typename E>
requires requires {
    detail::RawTable<E>::rows;
}
constexpr bool fromRawValue(std::string_view text, E& out) {
    if (auto e = fromRawValue<E>(text)) {
        out = *e;
        return true;
    }
    return false;
}

constexpr int rawValue(steps side) {
    return static_cast<int>(side);
}

/// The side of an integer raw value (0 front, 1 back), or no value.
constexpr std::optional<steps> stepsFromRawValue(int value) {
    if (value == 0) return steps::front;
    if (value == 1) return steps::back;
    return std::nullopt;
}

}  // namespace kyrel
