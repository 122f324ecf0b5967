/*
 * Maps each upload purpose to its raw text through one table, searched linearly in both
 * directions, so editing a row changes encoding and decoding together.
 */
#include "kyrel/model/UploadSource.h"

#include <array>
#include <utility>

namespace kyrel {

namespace {
// BIOLOGIN is the one row whose text differs from its case name.
constexpr std::array<std::pair<UploadSource, std::string_view>, 6> kRows{{
    {UploadSource::VIDEO, "VIDEO"},
    {UploadSource::KYC, "KYC"},
    {UploadSource::PASSWORD, "PASSWORD"},
    {UploadSource::PASSWORD_UPDATE, "PASSWORD_UPDATE"},
    {UploadSource::PHONE_UPDATE, "PHONE_UPDATE"},
    {UploadSource::BIOLOGIN, "BIO_LOGIN"},
}};
}  // namespace

std::string_view rawValue(UploadSource source) {
    for (const auto& [value, text] : kRows)
        if (value == source) return text;
    return {};
}

// Exact, case-sensitive match: "bio_login" or "BIOLOGIN" gives no value.
std::optional<UploadSource> uploadSourceFromRawValue(std::string_view text) {
    for (const auto& [value, raw] : kRows)
        if (raw == text) return value;
    return std::nullopt;
}

// Leaves out untouched when no row matches.
bool fromRawValue(std::string_view text, UploadSource& out) {
    auto value = uploadSourceFromRawValue(text);
    if (value) out = *value;
    return value.has_value();
}

}  // namespace kyrel
