#pragma once
// The process-wide store of the loaded app configuration, and the document lookup by which a
// capture step finds its document version in it.
//
// The store holds an immutable tree behind a shared pointer: a fetch replaces it whole, and a
// reader keeps the snapshot it took, so it sees either the tree before a replacement or the
// tree after it, never a mixture. Nothing persists or clears it (a test-only reset aside).

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "kyrel/config/AppConfigModel.h"

namespace kyrel {

/// A document and the version of it that the lookup selected.
struct DocumentMatch {
    DocumentModel document;  // its `id` is the step's `docID` (present unless the rule allowed none)
    DocumentVersion version;
    bool operator==(const DocumentMatch&) const = default;
};

/// Document lookup by document type code over a configuration tree: the first version whose
/// `type` equals the code (exact, case-sensitive), walking step entries, their documents and
/// the documents' versions in the server's order. Step entries without a documents list and
/// documents without a versions list are skipped. No result without a configuration, without
/// a match, or (with DocumentIdRule::required) when the matching document has no id.
enum class DocumentIdRule {
    required,  ///< a step that uploads under the document's id needs one
    optional,  ///< the face steps start on the version alone; their upload carries no id
};
std::optional<DocumentMatch> findDocumentVersion(const AppConfigModel* config, std::string_view type,
                                                 DocumentIdRule idRule = DocumentIdRule::required);

class AppConfigStore {
  public:
    /// Created on first use, never destroyed.
    static AppConfigStore& shared();

    /// The stored tree, or null while none is loaded.
    std::shared_ptr<const AppConfigModel> appConfiguration() const;
    /// Replaces the stored tree whole.
    void setAppConfiguration(AppConfigModel config);

    /// The lookup over the tree stored now.
    std::optional<DocumentMatch> findDocumentVersion(std::string_view type,
                                                     DocumentIdRule idRule = DocumentIdRule::required) const;

    /// Tests only: back to "nothing loaded".
    void resetForTesting();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AppConfigModel> config_;
};

/// The code a capture step looks up: the face steps always look for the selfie code, the
/// signature step for its own fixed code, the others for the type the host set.
enum class CaptureStepKind { idCapture, nfc, document, signature, selfie, autoSelfie, poseEstimation };
inline constexpr std::string_view kSelfieDocumentCode = "XXX_SE_0";
inline constexpr std::string_view kSignatureDocumentCode = "XXX_SG_0";
std::string_view documentLookupCode(CaptureStepKind step, std::string_view stepType);

}  // namespace kyrel
