/*
 * Maps each capture kind to its raw text through one three-row table; both lookups scan it
 * linearly, so there is a single source for the names. The two kind checks answer whether a table
 * may be set, and log a line on refusal.
 */
#include "kyrel/steps/biologin/BioLoginType.h"

#include "kyrel/base/Log.h"

namespace kyrel {

namespace {
struct Row {
    BioLoginType type;
    std::string_view raw;
};
constexpr Row kRows[] = {
    {BioLoginType::autoSelfie, "autoSelfie"},
    {BioLoginType::manualSelfie, "manualSelfie"},
    {BioLoginType::poseEstimation, "poseEstimation"},
};
}  // namespace

std::string_view rawValue(BioLoginType type) {
    for (const auto& row : kRows)
        if (row.type == type) return row.raw;
    // Only a value outside the three rows reaches this and gets an empty view.
    return {};
}

std::optional<BioLoginType> bioLoginTypeFromRawValue(std::string_view raw) {
    for (const auto& row : kRows)
        if (row.raw == raw) return row.type;
    // The match is exact and case-sensitive, so "autoselfie" gives nullopt.
    return std::nullopt;
}

bool acceptsPoseTables(BioLoginType type) {
    if (type == BioLoginType::poseEstimation) return true;
    logLine("Biologin type is not set as pose estimation");
    return false;
}

bool acceptsSelfieTables(BioLoginType type) {
    if (type == BioLoginType::autoSelfie || type == BioLoginType::manualSelfie) return true;
    logLine("Biologin type is not set as autoselfie or manual selfie");
    return false;
}

}  // namespace kyrel
