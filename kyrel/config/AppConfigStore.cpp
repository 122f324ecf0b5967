#include "kyrel/config/AppConfigStore.h"

namespace kyrel {

std::optional<DocumentMatch> findDocumentVersion(const AppConfigModel* config, std::string_view type,
                                                 DocumentIdRule idRule) {
    if (!config || !config->stepConfig) return std::nullopt;
    for (const StepConfig& step : *config->stepConfig) {
        // A step without a documents list, or a document without versions, is a gap in
        // the server's tree, not a reason to fail every lookup: it is skipped.
        if (!step.documents) continue;
        for (const DocumentModel& document : *step.documents) {
            if (!document.versions) continue;
            for (const DocumentVersion& version : *document.versions) {
                if (version.type && *version.type == type) {
                    if (!document.id && idRule == DocumentIdRule::required) return std::nullopt;
                    return DocumentMatch{document, version};
                }
            }
        }
    }
    return std::nullopt;
}

AppConfigStore& AppConfigStore::shared() {
    static AppConfigStore* store = new AppConfigStore;
    return *store;
}

std::shared_ptr<const AppConfigModel> AppConfigStore::appConfiguration() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void AppConfigStore::setAppConfiguration(AppConfigModel config) {
    auto next = std::make_shared<const AppConfigModel>(std::move(config));
    std::shared_ptr<const AppConfigModel> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(config_, std::move(next));
    }
    // The old tree is released outside the lock (readers may still hold it).
}

std::optional<DocumentMatch> AppConfigStore::findDocumentVersion(std::string_view type,
                                                                 DocumentIdRule idRule) const {
    auto snapshot = appConfiguration();
    return kyrel::findDocumentVersion(snapshot.get(), type, idRule);
}

void AppConfigStore::resetForTesting() {
    std::lock_guard lock(mutex_);
    config_.reset();
}

std::string_view documentLookupCode(CaptureStepKind step, std::string_view stepType) {
    switch (step) {
        case CaptureStepKind::selfie:
        case CaptureStepKind::autoSelfie:
        case CaptureStepKind::poseEstimation:
            return kSelfieDocumentCode;
        case CaptureStepKind::signature:
            return kSignatureDocumentCode;
        case CaptureStepKind::idCapture:
        case CaptureStepKind::nfc:
        case CaptureStepKind::document:
            break;
    }
    return stepType;
}

}  // namespace kyrel
