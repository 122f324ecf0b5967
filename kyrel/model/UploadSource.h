#pragma once
// The purposes an upload can serve; every document upload carries the raw text.

#include <optional>
#include <string_view>

namespace kyrel {

enum class UploadSource { VIDEO, KYC, PASSWORD, PASSWORD_UPDATE, PHONE_UPDATE, BIOLOGIN };

/// The raw text: the case name, except BIOLOGIN whose text is "BIO_LOGIN".
std::string_view rawValue(UploadSource source);

/// The case whose raw text equals `text` exactly (case-sensitive), or no value.
std::optional<UploadSource> uploadSourceFromRawValue(std::string_view text);

/// The JSON codec's form of the lookup: false for a text outside the six.
bool fromRawValue(std::string_view text, UploadSource& out);

}  // namespace kyrel
