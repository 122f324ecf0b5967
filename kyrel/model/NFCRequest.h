#pragma once
// The chip data attached to a document upload: the chip's MRZ text and the holder's face photo.

#include <cstdint>
#include <string>

#include "kyrel/base/Json.h"

namespace kyrel {

/// The face image of a chip read; every field is required and always written.
struct Photo {
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::string base64;  // "data:image/jpeg;base64," + standard Base64 of the JPEG
    bool operator==(const Photo&) const = default;
};

struct NFCRequest {
    std::string mrz;
    Photo photo;
    bool operator==(const NFCRequest&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::Photo);
KYREL_JSON_RECORD(kyrel::NFCRequest);
