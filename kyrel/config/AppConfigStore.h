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
#include "kyrel/config/DocumentVersionLookup.h"

namespace kyrel {

class AppConfigStore {
  public:
    /// Created on first use, never destroyed.
    static AppConfigStore& shared();

    /// The stored tree, or null while none is loaded.
    std::shared_ptr<const AppConfigModel> appConfiguration() const;
    /// Replaces the stored tree whole.
    void setAppConfiguration(AppConfigModel config);

    /// The document version the document, signature and face steps start on: the lookup of
    /// DocumentVersionLookup.h over the tree stored now, a document without versions passed
    /// over. A match stands whether or not its document has an id (no upload sends that id).
    /// None while no tree is loaded.
    std::optional<DocumentVersionMatch> findDocumentVersion(std::string_view type) const;

    /// Tests only: back to "nothing loaded".
    void resetForTesting();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AppConfigModel> config_;
};

/// The codes the face steps and the signature step look up, whatever type the host set.
inline constexpr std::string_view kSelfieDocumentCode = "XXX_SE_0";
inline constexpr std::string_view kSignatureDocumentCode = "XXX_SG_0";

}  // namespace kyrel
