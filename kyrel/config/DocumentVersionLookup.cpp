/*
 * Walks steps, then documents, then versions in nesting order, and returns the first version whose
 * type text equals the request, together with its document's id. A step without a documents list
 * is always skipped. A document without a versions list is either skipped or stops the search, as
 * missingVersions decides.
 */
#include "kyrel/config/DocumentVersionLookup.h"

namespace kyrel {

std::optional<DocumentVersionMatch> findDocumentVersion(const AppConfigModel& config, const std::string& type,
                                                        MissingVersions missingVersions) {
    if (!config.stepConfig) return std::nullopt;
    for (const StepConfig& step : *config.stepConfig) {
        if (!step.documents) continue;
        for (const DocumentModel& document : *step.documents) {
            if (!document.versions) {
                // This returns from the whole walk, so a match in a later document or step is
                // never reached.
                if (missingVersions == MissingVersions::endSearch) return std::nullopt;
                continue;
            }
            for (const DocumentVersion& version : *document.versions) {
                if (version.type && *version.type == type) return DocumentVersionMatch{document.id, version};
            }
        }
    }
    return std::nullopt;
}

}  // namespace kyrel
