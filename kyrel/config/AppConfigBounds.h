#pragma once
// Bounds on the number of records in an app configuration. Every list element becomes a
// record of fixed width however little it holds, so an empty element of three bytes ("{},")
// costs up to a few kilobytes once decoded, and an id of two ("1,") tens of bytes; these bounds, far above any real configuration,
// keep what a reply can make the SDK build proportional to what a configuration needs. A
// document past one is refused before any record is built, with the key path of the list
// that goes past it.

#include <cstddef>

#include "kyrel/base/Json.h"

namespace kyrel {

struct AppConfigBounds {
    static constexpr std::size_t maxSteps = 256;       ///< "step_configs" elements
    static constexpr std::size_t maxDocuments = 4096;  ///< "documents" elements, all steps together
    static constexpr std::size_t maxVersions = 4096;   ///< "versions" elements, all documents together
    static constexpr std::size_t maxPages = 16384;     ///< "steps" of the versions, all together
    /// "mandatoryStepIDs" elements, all steps together: ids of other steps, each a few bytes of
    /// text that cost an id's record (and a node of the parsed document) apiece
    static constexpr std::size_t maxMandatorySteps = 4096;
};

/// Checks the configuration document at the decoder's current value (API v1, API v2 or the
/// public form: the lists have the same keys) against AppConfigBounds. False, with the error
/// recorded in `d`, when a bound is exceeded; values of the wrong kind are left to the decode.
bool checkAppConfigBounds(json::Decoder& d);

}  // namespace kyrel
