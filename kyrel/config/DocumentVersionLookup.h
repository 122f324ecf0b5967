#pragma once
// Finding the document version of a type code in the app configuration: every capture step
// picks its version this way (the document, signature and face steps through AppConfigStore),
// so the walk lives here once.

#include <optional>
#include <string>

#include "kyrel/config/AppConfigModel.h"

namespace kyrel {

struct DocumentVersionMatch {
    std::optional<std::string> documentId;  // the id of the document holding the version ("ID", "PA")
    DocumentVersion version;
};

enum class MissingVersions {
    countAsEmpty,  // a document without a versions list is passed over
    endSearch,     // a document without a versions list, met before a match, ends the search
};

/// The first version whose `type` equals `type` exactly: steps in order, documents in order
/// within a step, versions in order within a document. A step without a documents list is
/// passed over like an empty one (a step that accepts no documents cannot spoil a match
/// elsewhere); a version without a type never matches. None when nothing matches.
std::optional<DocumentVersionMatch> findDocumentVersion(const AppConfigModel& config, const std::string& type,
                                                        MissingVersions missingVersions);

}  // namespace kyrel
